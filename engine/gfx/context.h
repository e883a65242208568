#pragma once

#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace engine {

class ConfigPages;

// What the main output is opened with, read from the configuration pages. Values arrive
// unchecked from the start script and the settings file: an unusable one falls back to
// its default and leaves one line in `warnings`.
struct OutputConfig {
  static constexpr int DEFAULT_WIDTH = 1600;
  static constexpr int DEFAULT_HEIGHT = 900;
  static constexpr int MAX_SIZE = 8192;  // an 8K screen; beyond that is a typo, not a window

  int width = DEFAULT_WIDTH;
  int height = DEFAULT_HEIGHT;
  std::string title;
  bool offscreen = false;
  bool fullscreen = false;
  bool vsync = true;
  bool depth = true;     // a 24-bit depth buffer (with stencil); colour is always RGBA8
  int multisamples = 0;  // 0 = none
  int gl_major = 3;      // at least 3.3 core: every shader is GLSL 330
  int gl_minor = 3;
  std::vector<std::string> warnings;
};

OutputConfig read_output_config(const ConfigPages& pages);

// The SDL video subsystem, the window (a hidden one on the offscreen driver) and the GL
// context current on the thread that opened it.
class GLContext {
 public:
  // Throws std::runtime_error when no GL 3.3 core context can be made.
  explicit GLContext(const OutputConfig& config);
  ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  SDL_Window* window() const { return _window; }
  bool is_window() const { return _real_window; }  // an on-screen window, not offscreen
  void make_current();
  void swap();
  // The window's drawable size in pixels (the configured size offscreen).
  void drawable_size(int& width, int& height) const;

 private:
  SDL_Window* _window = nullptr;
  void* _context = nullptr;
  bool _real_window = false;
  int _width = 0;
  int _height = 0;
};

}  // namespace engine
