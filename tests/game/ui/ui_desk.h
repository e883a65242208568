#pragma once
// The 2-D layers of a window of `w` x `h` pixels with a Gui on an input that the test feeds
// synthetic SDL events; with `real_window` false it is the offscreen case (no mouse watcher,
// no clipboard). The shipped font is the default font.

#include <SDL2/SDL.h>

#include <cmath>
#include <string>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/events.h"
#include "engine/core/tasks.h"
#include "engine/gui/gui.h"
#include "engine/input/input.h"

namespace qorvale::testing {

struct Desk {
  explicit Desk(bool real_window = true, int w = 1600, int h = 900)
      : width(w), height(h), input(messenger, real_window) {
    engine::config_pages().load_page("ui-desk", "text-default-font " + std::string(QORVALE_TEST_DATA) +
                                                    "/../../assets/fonts/DejaVuSans.ttf");
    input.set_window_size(w, h);
    aspect2d.set_scale(static_cast<float>(h) / static_cast<float>(w), 1.0f, 1.0f);
  }
  ~Desk() { engine::config_pages().remove_page("ui-desk"); }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  void move_pixels(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    input.handle(e);
  }
  // The pointer to a point of a 2-D node (x right, z up in its own units).
  void move_to(const engine::NodePath& node, float x, float z) {
    const glm::vec3 p = render2d.get_relative_point(node, {x, 0.0f, z});
    move_pixels(static_cast<int>(std::lround((p.x + 1.0f) / 2.0f * static_cast<float>(width))),
                static_cast<int>(std::lround((1.0f - p.z) / 2.0f * static_cast<float>(height))));
  }
  void left(bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = input.mouse_watcher()->pointer_pixels().x;
    e.button.y = input.mouse_watcher()->pointer_pixels().y;
    input.handle(e);
  }
  void click(const engine::NodePath& node, float x, float z) {
    move_to(node, x, z);
    left(true);
    left(false);
  }
  void key(bool down, SDL_Keycode code) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = code;
    input.handle(e);
  }

  int width, height;
  double now = 0.0;
  engine::Clock clock{[this] { return now; }};
  engine::TaskManager tasks{clock};
  engine::Messenger messenger;
  engine::Input input;
  engine::NodePath render2d{"render2d"};
  engine::NodePath aspect2d = render2d.attach_new_node("aspect2d");
  engine::Gui gui{input, render2d};
};

}  // namespace qorvale::testing
