#pragma once

#include <functional>
#include <glm/vec2.hpp>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

union SDL_Event;
struct SDL_Window;

namespace engine {

class Messenger;

// Turns button presses into named events. The prefix goes before every event it sends
// ("pause-" silences the plain bindings); the keystroke event delivers typed characters
// and is never prefixed. A character goes out only when the keystroke event is still the one
// that was set when its key went down: the press that opens a text field (or closes one)
// never types itself into it.
class ButtonThrower {
 public:
  void set_prefix(std::string prefix) { _prefix = std::move(prefix); }
  const std::string& prefix() const { return _prefix; }
  void set_keystroke_event(std::string name) { _keystroke_event = std::move(name); }
  const std::string& keystroke_event() const { return _keystroke_event; }

 private:
  friend class Input;
  std::string _prefix;
  std::string _keystroke_event;
  // The keystroke event at the latest key press whose character has not come yet.
  std::optional<std::string> _pressed_with;
};

// Polled input state of the window: held buttons and the pointer.
class MouseWatcher {
 public:
  // Held now, or for a key, pressed at any time since the frame began: a tap shorter than a
  // frame still reads as down for that frame's tasks. (A mouse button's release waits for
  // the next frame instead: see `Input::poll_frame`.)
  bool is_button_down(std::string_view name) const;
  bool has_mouse() const { return _inside; }             // the pointer is inside the window
  glm::vec2 mouse() const;                               // render2d units, −1..1, y up
  glm::ivec2 pointer_pixels() const { return _pixels; }  // origin top-left
  // Relative pointer motion in pixels over the last frame's events.
  glm::vec2 pointer_delta() const { return _frame_delta; }

 private:
  friend class Input;
  bool is_held(std::string_view name) const;
  std::set<std::string, std::less<>> _down;    // physical names ("lshift", "rshift", "h")
  std::set<std::string, std::less<>> _tapped;  // keys pressed since the frame began
  bool _inside = false;
  glm::ivec2 _pixels{0, 0};
  glm::ivec2 _window_size{1, 1};
  glm::vec2 _delta{0.0f};
  glm::vec2 _frame_delta{0.0f};
};

// What lies over the window and takes the left button where it covers the pointer (the
// GUI's widget regions). Told of every pointer move and left-button press and release.
class PointerRegions {
 public:
  virtual ~PointerRegions() = default;
  virtual void pointer_moved() = 0;
  // True when a region took the press: then no thrower sends "mouse1".
  virtual bool mouse1_pressed() = 0;
  // `cancelled` when the button was let go because the window lost the focus.
  virtual void mouse1_released(bool cancelled) = 0;
};

// The window's input: translates SDL events into button events through the throwers and
// keeps the mouse watcher. Offscreen there are neither: events are dropped and every
// button reads as released.
class Input {
 public:
  // `window` may be null with `real_window` true (the events then still route and a hidden
  // cursor is only recorded, but the pointer cannot be moved).
  Input(Messenger& messenger, bool real_window, SDL_Window* window = nullptr);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const std::vector<ButtonThrower*>& button_throwers() const { return _thrower_list; }
  MouseWatcher* mouse_watcher() { return _watcher.get(); }
  const MouseWatcher* mouse_watcher() const { return _watcher.get(); }
  bool is_button_down(std::string_view name) const;  // false without a watcher

  void set_window_size(int width, int height);
  // Called once per frame before the frame's events.
  void begin_frame();
  void handle(const SDL_Event& event);
  // Takes this frame's events from SDL's queue and hands each to `dispatch` (which passes it
  // on to `handle`). It stops before the release of a mouse button pressed earlier in the
  // same frame: that release, and every event after it, waits for the next frame, so each
  // click is held through one frame's tasks however long the frame and however quick the
  // click.
  void poll_frame(const std::function<void(const SDL_Event&)>& dispatch);
  // Whether `event` has to wait for the next frame (see `poll_frame`).
  bool holds_for_next_frame(const SDL_Event& event) const;

  bool is_real_window() const { return _real_window; }
  bool has_focus() const;  // the window holds the keyboard focus
  // Warps the pointer to window pixels; false offscreen or when the window lacks focus.
  bool move_pointer(int x, int y);
  // Hides or shows the cursor; refuses (false) offscreen. The cursor is hidden only while
  // the pointer is captured for mouse look.
  bool set_cursor_hidden(bool hidden);
  bool is_pointer_captured() const { return _pointer_captured; }

  // The regions over the window (null for none); a "mouse1" press they take is swallowed,
  // its release and every other event still reach the throwers.
  void set_pointer_regions(PointerRegions* regions) { _regions = regions; }
  PointerRegions* pointer_regions() const { return _regions; }

 private:
  void send(const std::vector<std::string>& names);
  void press(const std::string& name, bool modifier_key);
  void release(const std::string& name, bool modifier_key, bool is_mouse);
  void release_all();
  std::string modifier_prefix() const;

  Messenger& _messenger;
  bool _real_window;
  SDL_Window* _window;
  bool _focused = true;
  std::vector<std::unique_ptr<ButtonThrower>> _throwers;
  std::vector<ButtonThrower*> _thrower_list;
  std::unique_ptr<MouseWatcher> _watcher;
  PointerRegions* _regions = nullptr;
  bool _pointer_captured = false;
  std::set<std::string, std::less<>> _clicked;  // mouse buttons pressed since the frame began
};

// The event name of an SDL key code, or empty for keys the game has no name for.
std::string key_name(int sdl_keycode);

}  // namespace engine
