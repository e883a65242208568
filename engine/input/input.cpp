/*
 * Translates SDL events into named messages such as "shift-mouse1" or "w-up" and keeps the button
 * and pointer state that callers can poll. `begin_frame` resets the per-frame state, `poll_frame`
 * drains SDL's queue into a callback, and `handle` updates the watcher before it sends names
 * through the messenger under each thrower's prefix. Regions, when set, hear of the left button
 * before the messenger and can keep a press from it. Without a real window there is no watcher,
 * and the event and polling calls do nothing or return false.
 */
#include "engine/input/input.h"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "engine/core/events.h"

namespace engine {

namespace {

// Whether SDL follows this press with the character it types: a printable key without
// Control (Enter, Tab, arrows and Control chords type nothing).
bool types_character(const SDL_Keysym& key) {
  const SDL_Keycode code = key.sym;
  // SDL sets the mask bit on keys that have no character, such as the arrows. Enter (13) and Tab
  // (9) are ruled out below, being less than space (32).
  if ((key.mod & KMOD_CTRL) != 0 || (code & SDLK_SCANCODE_MASK) != 0) return false;
  return code >= SDLK_SPACE && code != SDLK_DELETE;
}

// The two sides are tracked apart but announced alike: left Shift is stored as "lshift" and sent
// as "shift".
struct ModifierKey {
  SDL_Keycode code;
  const char* physical;  // the polled name of this side
  const char* generic;   // the event name and the polled name of either side
};

constexpr ModifierKey MODIFIER_KEYS[] = {
    {SDLK_LSHIFT, "lshift", "shift"},    {SDLK_RSHIFT, "rshift", "shift"},
    {SDLK_LCTRL, "lcontrol", "control"}, {SDLK_RCTRL, "rcontrol", "control"},
    {SDLK_LALT, "lalt", "alt"},          {SDLK_RALT, "ralt", "alt"},
};

// Null means the key is not a modifier, which callers use as the test for adding a prefix.
const ModifierKey* modifier_key(SDL_Keycode code) {
  for (const auto& m : MODIFIER_KEYS) {
    if (m.code == code) return &m;
  }
  return nullptr;
}

const char* mouse_button_name(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return "mouse1";
    case SDL_BUTTON_MIDDLE:
      return "mouse2";
    case SDL_BUTTON_RIGHT:
      return "mouse3";
    default:
      // Side buttons have no name, and `handle` ignores their events.
      return nullptr;
  }
}

// Splits UTF-8 text into its code points, each as its own UTF-8 string.
std::vector<std::string> code_points(const char* text) {
  std::vector<std::string> out;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    // Bytes of the form 10xxxxxx continue a character; others start one. For "é", bytes C3 A9, C3
    // opens a string and A9 joins it. The empty test keeps a stray leading continuation byte from
    // reaching `back()` of an empty vector.
    if ((byte & 0xC0) != 0x80 || out.empty()) {
      out.emplace_back(1, *p);
    } else {
      out.back().push_back(*p);
    }
  }
  return out;
}

}  // namespace

std::string key_name(int code) {
  if (const ModifierKey* m = modifier_key(code)) return m->generic;
  if (code >= SDLK_a && code <= SDLK_z) return std::string(1, static_cast<char>(code));
  // The keycodes F1 to F12 are consecutive, so F3 gives 2 + 1 = 3 and "f3".
  if (code >= SDLK_F1 && code <= SDLK_F12) return fmt::format("f{}", code - SDLK_F1 + 1);
  switch (code) {
    case SDLK_ESCAPE:
      return "escape";
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return "enter";
    case SDLK_TAB:
      return "tab";
    case SDLK_SPACE:
      return "space";
    case SDLK_BACKSPACE:
      return "backspace";
    case SDLK_DELETE:
      return "delete";
    case SDLK_HOME:
      return "home";
    case SDLK_END:
      return "end";
    case SDLK_PAGEUP:
      return "page_up";
    case SDLK_PAGEDOWN:
      return "page_down";
    case SDLK_UP:
      return "arrow_up";
    case SDLK_DOWN:
      return "arrow_down";
    case SDLK_LEFT:
      return "arrow_left";
    case SDLK_RIGHT:
      return "arrow_right";
    default:
      break;
  }
  // Other printable keys (digits, "=", "-", "[", "]", punctuation) are named by their
  // character.
  if (code > ' ' && code < 127) return std::string(1, static_cast<char>(code));
  // An empty name makes `handle` drop the key without recording or sending it.
  return {};
}

namespace {

// A generic name matches either side, so "shift" is found when "rshift" is in the set; a name like
// "lshift" or "w" has to be there itself.
bool contains_button(const std::set<std::string, std::less<>>& names, std::string_view name) {
  for (const auto& m : MODIFIER_KEYS) {
    if (name == m.generic && names.contains(std::string_view(m.physical))) return true;
  }
  return names.contains(name);
}

}  // namespace

// Counting taps lets a key pressed and released within one frame still read as down until
// `begin_frame` clears them.
bool MouseWatcher::is_button_down(std::string_view name) const {
  return contains_button(_down, name) || contains_button(_tapped, name);
}

// Leaves taps out, so a modifier already let go does not prefix later events.
bool MouseWatcher::is_held(std::string_view name) const { return contains_button(_down, name); }

// Maps window pixels to -1..1 with y up: in an 800 by 600 window, pixel (400, 0) gives (0, 1), the
// middle of the top edge. Sizes are floored at 1 to avoid dividing by zero.
glm::vec2 MouseWatcher::mouse() const {
  const auto w = static_cast<float>(std::max(_window_size.x, 1));
  const auto h = static_cast<float>(std::max(_window_size.y, 1));
  return {2.0f * static_cast<float>(_pixels.x) / w - 1.0f, 1.0f - 2.0f * static_cast<float>(_pixels.y) / h};
}

Input::Input(Messenger& messenger, bool real_window, SDL_Window* window)
    : _messenger(messenger), _real_window(real_window), _window(window) {
  // `_watcher` stays null here, which is what the other methods test before they work.
  if (!_real_window) return;
  _throwers.push_back(std::make_unique<ButtonThrower>());
  _thrower_list.push_back(_throwers.back().get());
  _watcher = std::make_unique<MouseWatcher>();
  if (_window != nullptr) {
    int w = 1;
    int h = 1;
    SDL_GetWindowSize(_window, &w, &h);
    set_window_size(w, h);
    // Enter and focus events report changes only, so the starting state has to be asked for.
    _watcher->_inside = SDL_GetMouseFocus() == _window;
    _focused = SDL_GetKeyboardFocus() == _window;
    SDL_StartTextInput();  // keystroke events need SDL's text input on
  }
}

Input::~Input() = default;

bool Input::is_button_down(std::string_view name) const {
  return _watcher != nullptr && _watcher->is_button_down(name);
}

void Input::set_window_size(int width, int height) {
  if (_watcher) _watcher->_window_size = {std::max(width, 1), std::max(height, 1)};
}

// Publishes the mouse motion summed since the previous call and starts a new sum. It must run
// between two `poll_frame` calls: clearing `_clicked` is what lets a held-back mouse release
// through.
void Input::begin_frame() {
  if (!_watcher) return;
  _watcher->_frame_delta = _watcher->_delta;
  _watcher->_delta = glm::vec2(0.0f);
  _watcher->_tapped.clear();
  _clicked.clear();
}

// Mouse buttons are not put in `_tapped`; instead, a release in the same frame as its press waits
// a frame, so the button reads as down for one whole frame.
bool Input::holds_for_next_frame(const SDL_Event& event) const {
  if (!_watcher || event.type != SDL_MOUSEBUTTONUP) return false;
  const char* name = mouse_button_name(event.button.button);
  return name != nullptr && _clicked.contains(std::string_view(name));
}

void Input::poll_frame(const std::function<void(const SDL_Event&)>& dispatch) {
  SDL_PumpEvents();
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    // The event was only peeked at, so it stays at the head of the queue with the later ones
    // behind it, and order is kept for the next frame.
    if (holds_for_next_frame(event)) return;
    if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) return;
    dispatch(event);
  }
}

// The order is fixed, so Alt and Shift held with "a" give "shift-alt-a" whichever went down first.
// Needs a watcher.
std::string Input::modifier_prefix() const {
  std::string prefix;
  for (const char* m : {"shift", "control", "alt"}) {
    if (_watcher->is_held(m)) prefix += std::string(m) + "-";
  }
  return prefix;
}

void Input::send(const std::vector<std::string>& names) {
  // Every name of one input event is decided before any is sent, so a handler that
  // changes a prefix affects the next input event, not the rest of this one.
  std::vector<std::string> events;
  // Each name goes out once per thrower, under that thrower's own prefix.
  for (const ButtonThrower* t : _thrower_list) {
    for (const auto& name : names) events.push_back(t->prefix() + name);
  }
  for (const auto& e : events) _messenger.send(e);
}

// A modifier is already in `_down` by now, so prefixing it would turn "shift" into "shift-shift".
void Input::press(const std::string& name, bool modifier_key) {
  send({modifier_key ? name : modifier_prefix() + name});
}

void Input::release(const std::string& name, bool modifier_key, bool is_mouse) {
  const std::string mods = modifier_key ? std::string() : modifier_prefix();
  if (is_mouse && !mods.empty()) {
    // The plain release as well, so a modifier held at release cannot leave the button
    // stuck for a handler bound to the plain name.
    send({mods + name + "-up", name + "-up"});
  } else {
    send({mods + name + "-up"});
  }
}

// Sends an up event for everything held, without modifier prefixes, and forgets the frame's taps
// and clicks.
void Input::release_all() {
  if (!_watcher) return;
  if (_regions && _watcher->_down.contains(std::string_view("mouse1"))) _regions->mouse1_released(true);
  std::vector<std::string> held;
  for (const auto& name : _watcher->_down) {
    const auto m = std::find_if(std::begin(MODIFIER_KEYS), std::end(MODIFIER_KEYS),
                                [&](const ModifierKey& k) { return name == k.physical; });
    const std::string event = m != std::end(MODIFIER_KEYS) ? m->generic : name;
    // Both Shift keys held yield a single "shift-up".
    if (std::find(held.begin(), held.end(), event + "-up") == held.end()) held.push_back(event + "-up");
  }
  // Emptied before sending, so handlers that poll find nothing held; the names were copied to
  // `held` for that reason.
  _watcher->_down.clear();
  _watcher->_tapped.clear();
  _clicked.clear();
  send(held);
}

void Input::handle(const SDL_Event& event) {
  if (!_watcher) return;
  MouseWatcher& w = *_watcher;
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // Before the press is heard: a handler may open a field, and the character that
      // follows belongs to this press, not to the field. Keys without a name type too.
      if (event.type == SDL_KEYDOWN) {
        const bool types = types_character(event.key.keysym);
        for (ButtonThrower* t : _thrower_list)
          t->_pressed_with = types ? std::optional(t->keystroke_event()) : std::nullopt;
      }
      const SDL_Keycode code = event.key.keysym.sym;
      const std::string name = key_name(code);
      if (name.empty()) return;
      const ModifierKey* m = modifier_key(code);
      const std::string physical = m != nullptr ? m->physical : name;
      if (event.type == SDL_KEYDOWN && event.key.repeat != 0) {
        // A repeat gets its own suffix and leaves the sets alone, so handlers of the plain press
        // run once per key press.
        send({(m != nullptr ? std::string() : modifier_prefix()) + name + "-repeat"});
      } else if (event.type == SDL_KEYDOWN) {
        // Recorded before the press is sent, so a handler that polls the key sees it down.
        w._down.insert(physical);
        w._tapped.insert(physical);
        press(name, m != nullptr);
      } else {
        w._down.erase(physical);
        release(name, m != nullptr, false);
      }
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const char* name = mouse_button_name(event.button.button);
      if (name == nullptr) return;
      w._pixels = {event.button.x, event.button.y};
      const bool left = event.button.button == SDL_BUTTON_LEFT;
      if (event.type == SDL_MOUSEBUTTONDOWN) {
        // Recorded before the regions are asked, so polling reports the button down even when a
        // region takes the press.
        w._down.insert(name);
        _clicked.insert(name);
        // A click on a panel must never reach the game (it would mine): only the press is
        // held back, so anything bound to the release still hears it.
        if (left && _regions && _regions->mouse1_pressed()) return;
        press(name, false);
      } else {
        // The state is cleared first, then regions hear the release, then the messenger.
        w._down.erase(std::string(name));
        if (left && _regions) _regions->mouse1_released(false);
        release(name, false, true);
      }
      return;
    }
    case SDL_MOUSEWHEEL: {
      int y = event.wheel.y;
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
      // One wheel event sends one press however far it turned: y of 3 is a single "wheel_up".
      // There is no release and nothing enters `_down`, so the wheel cannot be polled.
      if (y != 0) press(y > 0 ? "wheel_up" : "wheel_down", false);
      return;
    }
    case SDL_MOUSEMOTION:
      w._pixels = {event.motion.x, event.motion.y};
      // Several motions can arrive in one frame, so they are added up: xrel 3 then 4 makes 7.
      w._delta += glm::vec2(static_cast<float>(event.motion.xrel), static_cast<float>(event.motion.yrel));
      w._inside = true;
      if (_regions) _regions->pointer_moved();
      return;
    case SDL_TEXTINPUT:
      for (ButtonThrower* t : _thrower_list) {
        // Taken and cleared at once, so a recorded press governs only the first text event after
        // it.
        const std::optional<std::string> pressed_with = std::exchange(t->_pressed_with, std::nullopt);
        // If the press was made while the keystroke event was empty and its handler then set one,
        // the two differ and this character is skipped. Text with no recorded press, as from an
        // input method, goes to the current event.
        if (pressed_with && *pressed_with != t->keystroke_event()) continue;
        if (t->keystroke_event().empty()) continue;
        for (const auto& ch : code_points(event.text.text)) {
          _messenger.send(t->keystroke_event(), {ch});
        }
      }
      return;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_ENTER:
          w._inside = true;
          if (_regions) _regions->pointer_moved();
          break;
        case SDL_WINDOWEVENT_LEAVE:
          w._inside = false;
          if (_regions) _regions->pointer_moved();
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          _focused = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          _focused = false;
          // Releases made while the window was away never arrive.
          release_all();
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          set_window_size(event.window.data1, event.window.data2);
          break;
        default:
          break;
      }
      return;
    default:
      return;
  }
}

bool Input::has_focus() const {
  if (!_real_window) return false;
  // SDL is asked directly when there is a window; otherwise the last focus event decides.
  if (_window != nullptr) return (SDL_GetWindowFlags(_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  return _focused;
}

bool Input::move_pointer(int x, int y) {
  if (!_real_window || _window == nullptr || !has_focus()) return false;
  SDL_WarpMouseInWindow(_window, x, y);
  // Stored at once, so `mouse()` is right before SDL's motion event for the warp arrives.
  _watcher->_pixels = {x, y};
  return true;
}

bool Input::set_cursor_hidden(bool hidden) {
  if (!_real_window) return false;
  // On failure nothing has changed yet, so `_pointer_captured` still matches the real cursor.
  if (_window != nullptr && SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE) < 0) return false;
  _pointer_captured = hidden;
  // Regions are told although the pointer has not moved, so they can take the new cursor state
  // into account.
  if (_regions) _regions->pointer_moved();
  return true;
}

}  // namespace engine
