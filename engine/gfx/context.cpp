/*
 * Turns configuration pages into output settings and opens the SDL window and GL context that
 * carry them out. Bad sizes and sample counts become warnings beside usable defaults, while a
 * failure to start video, open the window or create a context throws. A context without a real
 * window still gets a small hidden one, because SDL ties GL contexts to windows; swapping then
 * does nothing and the size reported is the configured one.
 */
#include "engine/gfx/context.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "engine/core/config_pages.h"

namespace engine {

namespace {

std::optional<long long> parse_int(const std::string& text) {
  long long v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // The whole text has to be a number, so "1600px" is refused rather than read as 1600.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

void read_size(const ConfigPages& pages, OutputConfig& out) {
  const auto words = pages.get_words("win-size");
  if (words.empty()) return;
  std::optional<long long> w;
  std::optional<long long> h;
  // With any other number of words both values stay empty and end in the warning below.
  if (words.size() == 2) {
    w = parse_int(words[0]);
    h = parse_int(words[1]);
  }
  const auto usable = [](const std::optional<long long>& v) {
    return v && *v > 0 && *v <= OutputConfig::MAX_SIZE;
  };
  // Both sides must pass or neither is used: "1600 0" leaves width and height at their defaults.
  // The range is checked on the wide type, before the casts to int could cut a value.
  if (usable(w) && usable(h)) {
    out.width = static_cast<int>(*w);
    out.height = static_cast<int>(*h);
    return;
  }
  out.warnings.push_back(fmt::format("[engine] win-size \"{}\" is not a usable size; using {} {}",
                                     pages.get("win-size").value_or(""), out.width, out.height));
}

void read_multisamples(const ConfigPages& pages, OutputConfig& out) {
  // While the switch is off the count is not even read, so a bad one gives no warning.
  if (!pages.get_bool("framebuffer-multisample", false)) return;
  const auto text = pages.get("multisamples");
  if (!text) return;
  const auto n = parse_int(*text);
  if (!n || *n < 0) {
    out.warnings.push_back(
        fmt::format("[engine] multisamples \"{}\" is not a usable count; multisampling off", *text));
    return;
  }
  // A count the driver lacks is the output's to replace by the nearest it offers.
  out.multisamples = static_cast<int>(std::min<long long>(*n, std::numeric_limits<int>::max()));
}

void read_gl_version(const ConfigPages& pages, OutputConfig& out) {
  const auto words = pages.get_words("gl-version");
  if (words.size() != 2) return;
  const auto major = parse_int(words[0]);
  const auto minor = parse_int(words[1]);
  if (!major || !minor) return;
  // A request below 3.3 is a minimum that 3.3 core already meets.
  if (*major == 4 && *minor >= 0 && *minor <= 6) {
    out.gl_major = 4;
    out.gl_minor = static_cast<int>(*minor);
  }
}

}  // namespace

OutputConfig read_output_config(const ConfigPages& pages) {
  OutputConfig out;
  read_size(pages, out);
  out.title = pages.get("window-title").value_or("");
  out.offscreen = pages.get("window-type").value_or("onscreen") == "offscreen";
  out.fullscreen = pages.get_bool("fullscreen", false);
  out.vsync = pages.get_bool("sync-video", true);
  // Only on or off is kept, so 16 and 32 give the same result.
  out.depth = pages.get_int("depth-bits", 24) > 0;
  read_multisamples(pages, out);
  read_gl_version(pages, out);
  if (out.offscreen) out.vsync = false;  // nothing to wait for without a display
  return out;
}

// The destructor does not run when a constructor throws, so each failure below has to undo the
// earlier steps itself.
GLContext::GLContext(const OutputConfig& config) : _width(config.width), _height(config.height) {
  if (config.offscreen) {
    // The offscreen driver gives Mesa a GL context through EGL with no display at all.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
  }
  // The result is checked only after the hint is reset, so that a failed start does not leave the
  // hint behind.
  const int init = SDL_InitSubSystem(SDL_INIT_VIDEO);
  // The driver choice is for this output only; a later window in the process picks its own.
  SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  if (init != 0) {
    throw std::runtime_error(fmt::format("could not start the video system: {}", SDL_GetError()));
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  // The driver is asked as well, because the environment or a video system already running may
  // have chosen offscreen for an onscreen configuration.
  _real_window = !config.offscreen && driver != nullptr && std::strcmp(driver, "offscreen") != 0;

  // These attributes are global to SDL and are read when the window and context are created, so
  // leftovers from an earlier output are cleared first.
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, config.gl_major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, config.gl_minor);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Scenes render into the output's own framebuffer, so the window needs no depth or
  // multisampling of its own.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);

  Uint32 flags = SDL_WINDOW_OPENGL;
  if (_real_window) {
    flags |= SDL_WINDOW_RESIZABLE;
    // This mode takes the desktop's resolution, so the real size has to come from drawable_size
    // and not from the configuration.
    if (config.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  } else {
    flags |= SDL_WINDOW_HIDDEN;
  }
  const char* title = _real_window ? config.title.c_str() : "";
  // Offscreen the window only carries the context; the output draws into its own framebuffer.
  const int window_w = _real_window ? config.width : 16;
  const int window_h = _real_window ? config.height : 16;
  _window =
      SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, window_w, window_h, flags);
  if (_window == nullptr) {
    // Copied first, because the cleanup calls may replace SDL's error text.
    const std::string error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error(fmt::format("could not open the window: {}", error));
  }
  _context = SDL_GL_CreateContext(_window);
  // A driver without the requested 4.x version gets a second try at 3.3 on the same window; a
  // failed 3.3 request is not repeated.
  if (_context == nullptr && (config.gl_major != 3 || config.gl_minor != 3)) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    _context = SDL_GL_CreateContext(_window);
  }
  if (_context == nullptr) {
    const std::string error = SDL_GetError();
    SDL_DestroyWindow(_window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error(fmt::format("could not create a GL 3.3 core context: {}", error));
  }
  SDL_GL_MakeCurrent(_window, _context);
  // The swap interval applies to the current context, so this has to follow the call that makes it
  // current.
  if (_real_window) SDL_GL_SetSwapInterval(config.vsync ? 1 : 0);
}

// Goes in reverse order of creation. SDL counts subsystem starts, so video stays up while another
// user of it remains.
GLContext::~GLContext() {
  SDL_GL_MakeCurrent(_window, nullptr);
  SDL_GL_DeleteContext(_context);
  SDL_DestroyWindow(_window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void GLContext::make_current() { SDL_GL_MakeCurrent(_window, _context); }

void GLContext::swap() {
  if (_real_window) SDL_GL_SwapWindow(_window);
}

// For a real window the size is asked anew on each call, so it follows resizing.
void GLContext::drawable_size(int& width, int& height) const {
  if (!_real_window) {
    width = _width;
    height = _height;
    return;
  }
  SDL_GL_GetDrawableSize(_window, &width, &height);
}

}  // namespace engine
