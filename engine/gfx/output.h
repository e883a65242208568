#pragma once

#include <functional>
#include <glm/vec4.hpp>
#include <memory>
#include <string>

struct SDL_Window;

#include "util/registration.h"

namespace engine {

class ConfigPages;
class GLContext;

// When a frame hook runs inside `render_frame()`: `begin` before the main output is
// bound (offscreen buffers render here), `draw` into the main output after its clear,
// `end` after the frame is resolved and before it is presented (readbacks).
enum class FrameStage { begin, draw, end };

// Keeps a frame hook registered; destroying it removes the hook.
// A frame hook stays registered while this handle lives.
using FrameHook = util::Registration;

// The main output: a window, or with "window-type offscreen" a framebuffer of the window
// size with no window. Either way the scene draws into the output's own framebuffer
// (multisampled when asked), which is resolved and, on a window, shown at present; so a
// screenshot always reads the last finished frame.
class MainOutput {
 public:
  // Opens from the configuration; throws std::runtime_error when no GL context is possible.
  explicit MainOutput(const ConfigPages& pages);
  ~MainOutput();
  MainOutput(const MainOutput&) = delete;
  MainOutput& operator=(const MainOutput&) = delete;

  int width() const { return _width; }
  int height() const { return _height; }
  bool is_window() const;
  // The window's title bar text; offscreen there is none and this does nothing.
  void set_title(const std::string& title);
  int multisamples() const { return _samples; }
  // The framebuffer that draw hooks render into, and the single-sample one it resolves to.
  unsigned framebuffer() const { return _draw_fbo; }
  unsigned resolved_framebuffer() const { return _samples > 0 ? _resolve_fbo : _draw_fbo; }

  void set_clear_color(const glm::vec4& colour) { _clear_color = colour; }
  glm::vec4 clear_color() const { return _clear_color; }

  // Hooks of one stage run in ascending sort, equal sorts in the order added.
  [[nodiscard]] FrameHook add_hook(FrameStage stage, int sort, std::function<void()> hook);

  // One frame of drawing: begin hooks, clear, draw hooks, resolve, end hooks, present.
  // An inactive output runs only its begin and end hooks (offscreen buffers still render)
  // and keeps showing its last frame.
  void render_frame();
  void set_active(bool active) { _active = active; }
  bool is_active() const { return _active; }
  // Follows a new window size (the drawable size is read from the window).
  void resize();
  void make_current();
  SDL_Window* sdl_window() const;

 private:
  bool create_targets(int samples);
  void destroy_targets();
  void run_hooks(FrameStage stage);

  std::unique_ptr<GLContext> _context;
  struct HookRegistry;
  std::shared_ptr<HookRegistry> _hooks;
  int _width = 0;
  int _height = 0;
  bool _depth = true;
  bool _active = true;
  int _samples = 0;
  glm::vec4 _clear_color{0.0f, 0.0f, 0.0f, 1.0f};
  unsigned _draw_fbo = 0;
  unsigned _draw_colour = 0;
  unsigned _draw_depth = 0;
  unsigned _resolve_fbo = 0;
  unsigned _resolve_colour = 0;
};

}  // namespace engine
