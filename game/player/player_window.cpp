#include "game/player/player_window.h"

#include <glm/vec3.hpp>

#include "engine/gfx/output.h"
#include "engine/input/input.h"

#ifdef _WIN32
#include <SDL_syswm.h>
#include <windows.h>
#endif

namespace qorvale {

EngineWindow::EngineWindow(engine::Input& input, const engine::MainOutput* output, engine::NodePath camera)
    : _input(input), _output(output), _camera(std::move(camera)) {}

bool EngineWindow::is_button_down(std::string_view name) const { return _input.is_button_down(name); }

bool EngineWindow::is_real_window() const { return _input.is_real_window(); }

bool EngineWindow::has_mouse() const {
  const engine::MouseWatcher* watcher = _input.mouse_watcher();
  return watcher != nullptr && watcher->has_mouse();
}

bool EngineWindow::foreground() const {
#ifdef _WIN32
  // A window started from a background process can read as focused without ever holding
  // the desktop's foreground; re-centring would then hold the pointer of a user working
  // elsewhere. Ask the desktop itself when the window has a handle.
  if (_output != nullptr && _output->sdl_window() != nullptr) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(_output->sdl_window(), &info) && info.info.win.window != nullptr) {
      const HWND front = GetForegroundWindow();
      return front != nullptr && front == info.info.win.window;
    }
  }
#endif
  return _input.has_focus();
}

std::array<int, 2> EngineWindow::size() const {
  if (_output == nullptr) return {0, 0};
  return {_output->width(), _output->height()};
}

std::array<int, 2> EngineWindow::pointer() const {
  const engine::MouseWatcher* watcher = _input.mouse_watcher();
  if (watcher == nullptr) return {0, 0};
  const glm::ivec2 p = watcher->pointer_pixels();
  return {p.x, p.y};
}

bool EngineWindow::move_pointer(int x, int y) { return _input.move_pointer(x, y); }

void EngineWindow::set_cursor_hidden(bool hidden) { _input.set_cursor_hidden(hidden); }

void EngineWindow::place_camera(const glm::dvec3& pos, const glm::dvec3& hpr) {
  if (_camera.is_empty()) return;
  _camera.set_pos(glm::vec3(pos));
  _camera.set_hpr(glm::vec3(hpr));
}

}  // namespace qorvale
