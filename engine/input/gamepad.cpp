/*
 * Turns each SDL game controller into two lists, buttons and axes, whose names and order come from
 * a table chosen by pad type. The constructor fills those lists once, together with parallel lists
 * of SDL sources, and `poll` then only rewrites values, so an index means the same control for the
 * device's whole life. `GamepadDevices` owns the list of open pads: it scans at start-up, then
 * adds and drops pads as hot-plug events reach `handle`. `start_gamepads` has to succeed before
 * that scan, or the scan finds nothing.
 */
#include "engine/input/gamepad.h"

#include <SDL.h>

#include <algorithm>
#include <array>

namespace engine {

namespace {

// `other` shares the Xbox tables; only its one-letter button names are changed.
enum class Layout { playstation, xbox, other };

// One source is used per slot: `poll` reads `axis` only when `button` is -1.
struct ButtonSlot {
  const char* name;
  int button;     // SDL_GameControllerButton or -1
  int axis = -1;  // a trigger read as a button
};

// The position in this table is the button's index in `buttons()`, so reordering or inserting a
// row shifts what index users read. The triggers appear here as l2 and r2 and again among the
// axes.
constexpr std::array<ButtonSlot, 18> kPlayStationButtons{{
    {"square", SDL_CONTROLLER_BUTTON_X},
    {"cross", SDL_CONTROLLER_BUTTON_A},
    {"circle", SDL_CONTROLLER_BUTTON_B},
    {"triangle", SDL_CONTROLLER_BUTTON_Y},
    {"l1", SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {"r1", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {"l2", -1, SDL_CONTROLLER_AXIS_TRIGGERLEFT},
    {"r2", -1, SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
    {"share", SDL_CONTROLLER_BUTTON_BACK},
    {"options", SDL_CONTROLLER_BUTTON_START},
    {"l3", SDL_CONTROLLER_BUTTON_LEFTSTICK},
    {"r3", SDL_CONTROLLER_BUTTON_RIGHTSTICK},
    {"dpad_up", SDL_CONTROLLER_BUTTON_DPAD_UP},
    {"dpad_down", SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {"dpad_left", SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {"dpad_right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    {"ps", SDL_CONTROLLER_BUTTON_GUIDE},
    {"touchpad", SDL_CONTROLLER_BUTTON_TOUCHPAD},
}};

// The triggers have no row here, so on these pads they are read as axes only.
constexpr std::array<ButtonSlot, 15> kXboxButtons{{
    {"dpad_up", SDL_CONTROLLER_BUTTON_DPAD_UP},
    {"dpad_down", SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {"dpad_left", SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {"dpad_right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    {"start", SDL_CONTROLLER_BUTTON_START},
    {"back", SDL_CONTROLLER_BUTTON_BACK},
    {"lstick", SDL_CONTROLLER_BUTTON_LEFTSTICK},
    {"rstick", SDL_CONTROLLER_BUTTON_RIGHTSTICK},
    {"lshoulder", SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {"rshoulder", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {"guide", SDL_CONTROLLER_BUTTON_GUIDE},
    {"a", SDL_CONTROLLER_BUTTON_A},
    {"b", SDL_CONTROLLER_BUTTON_B},
    {"x", SDL_CONTROLLER_BUTTON_X},
    {"y", SDL_CONTROLLER_BUTTON_Y},
}};

// An axis of -1 keeps its place in the list and reads 0.
struct AxisSlot {
  const char* name;
  int axis;  // SDL_GameControllerAxis or -1
};

// The padding slot takes index 4, which keeps right_trigger at 5 and left_trigger at 6.
constexpr std::array<AxisSlot, 7> kPlayStationAxes{{
    {"right_y", SDL_CONTROLLER_AXIS_RIGHTY},
    {"right_x", SDL_CONTROLLER_AXIS_RIGHTX},
    {"left_y", SDL_CONTROLLER_AXIS_LEFTY},
    {"left_x", SDL_CONTROLLER_AXIS_LEFTX},
    {"unused", -1},
    {"right_trigger", SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
    {"left_trigger", SDL_CONTROLLER_AXIS_TRIGGERLEFT},
}};

constexpr std::array<AxisSlot, 6> kXboxAxes{{
    {"left_trigger", SDL_CONTROLLER_AXIS_TRIGGERLEFT},
    {"right_trigger", SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
    {"left_x", SDL_CONTROLLER_AXIS_LEFTX},
    {"left_y", SDL_CONTROLLER_AXIS_LEFTY},
    {"right_x", SDL_CONTROLLER_AXIS_RIGHTX},
    {"right_y", SDL_CONTROLLER_AXIS_RIGHTY},
}};

// A type not listed, such as a Switch pad or an unknown one, falls to `other` and still gets a
// full set of controls.
Layout layout_of(SDL_GameController* controller) {
  switch (SDL_GameControllerGetType(controller)) {
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5:
      return Layout::playstation;
    case SDL_CONTROLLER_TYPE_XBOX360:
    case SDL_CONTROLLER_TYPE_XBOXONE:
      return Layout::xbox;
    default:
      return Layout::other;
  }
}

bool is_trigger(int axis) {
  return axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
}

// Sticks -1..1 with y up; triggers 0..1.
double axis_value(SDL_GameController* controller, int axis) {
  // SDL's range is lopsided, -32768 to 32767, so a full negative push divides to slightly below -1
  // and the clamps below bring it back.
  const double raw = SDL_GameControllerGetAxis(controller, SDL_GameControllerAxis(axis)) / 32767.0;
  if (is_trigger(axis)) return std::clamp(raw, 0.0, 1.0);
  // SDL counts stick y downwards, so the sign is turned: raw -32768 on left_y, a full push up,
  // becomes 1.0.
  const bool flip = axis == SDL_CONTROLLER_AXIS_LEFTY || axis == SDL_CONTROLLER_AXIS_RIGHTY;
  return std::clamp(flip ? -raw : raw, -1.0, 1.0);
}

// Scales to SDL's 16-bit strength, rounding to nearest by adding 0.5 before the cast truncates:
// 0.5 gives 32768 and 1.0 gives 65535. The clamp comes first because a value outside 0..1 would
// not fit.
Uint16 motor(double v) { return Uint16(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5); }

}  // namespace

GamepadDevice::GamepadDevice(int device_index) {
  _controller = SDL_GameControllerOpen(device_index);
  // After a failed open both lists stay empty and the instance id stays -1.
  if (_controller == nullptr) return;
  _instance_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(_controller));
  const char* name = SDL_GameControllerName(_controller);
  _name = name != nullptr ? name : "";
  const Layout layout = layout_of(_controller);
  // Generic because the tables are arrays of different lengths, hence different types. Names and
  // sources are pushed in pairs; `poll` relies on both lists having matching indexes.
  auto add_buttons = [this](const auto& slots) {
    for (const ButtonSlot& s : slots) {
      _buttons.push_back({s.name, false});
      _button_sources.push_back({s.button, s.axis});
    }
  };
  auto add_axes = [this](const auto& slots) {
    for (const AxisSlot& s : slots) {
      _axes.push_back({s.name, 0.0});
      _axis_sources.push_back(s.axis);
    }
  };
  if (layout == Layout::playstation) {
    add_buttons(kPlayStationButtons);
    add_axes(kPlayStationAxes);
  } else {
    add_buttons(kXboxButtons);
    if (layout == Layout::other) {
      for (auto& b : _buttons) {
        // Only a, b, x and y are one letter long, so they become face_a, face_b, face_x and face_y
        // while names such as dpad_up stay.
        if (b.name.size() == 1) b.name = "face_" + b.name;
      }
    }
    add_axes(kXboxAxes);
  }
  // Gives the lists real values before the first caller looks at them.
  poll();
}

GamepadDevice::~GamepadDevice() { close(); }

void GamepadDevice::close() {
  if (_controller == nullptr) return;
  // SDL closes its open controllers itself when the subsystem shuts down, so by then the pointer
  // is stale and must only be dropped.
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0) SDL_GameControllerClose(_controller);
  _controller = nullptr;
}

bool GamepadDevice::connected() const {
  return _controller != nullptr && SDL_GameControllerGetAttached(_controller) == SDL_TRUE;
}

void GamepadDevice::poll() {
  // A lost pad is reset rather than left alone, so a button held while unplugging does not stay
  // pressed.
  if (!connected()) {
    for (auto& b : _buttons) b.pressed = false;
    for (auto& a : _axes) a.value = 0.0;
    return;
  }
  SDL_GameControllerUpdate();
  for (size_t i = 0; i < _buttons.size(); ++i) {
    const Source& s = _button_sources[i];
    if (s.button >= 0) {
      _buttons[i].pressed = SDL_GameControllerGetButton(_controller, SDL_GameControllerButton(s.button)) != 0;
    } else {
      // A raw 16384 is just over half and counts as pressed; 16383 does not.
      _buttons[i].pressed = axis_value(_controller, s.axis) > 0.5;  // past half pull
    }
  }
  for (size_t i = 0; i < _axes.size(); ++i) {
    _axes[i].value = _axis_sources[i] >= 0 ? axis_value(_controller, _axis_sources[i]) : 0.0;
  }
}

// The pointer leads into `_buttons`, which is not resized after construction, so it lasts as long
// as the device and shows the new state after each `poll`. Null means this pad's layout lacks the
// name, as with "l2" on an Xbox pad.
const GamepadButton* GamepadDevice::find_button(std::string_view name) const {
  for (const auto& b : _buttons) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

void GamepadDevice::set_vibration(double large, double small) {
  if (!connected()) return;
  const Uint16 lo = motor(large), hi = motor(small);
  // Held until changed: the longest duration SDL takes; a failure (no motors) is ignored.
  SDL_GameControllerRumble(_controller, lo, hi, lo == 0 && hi == 0 ? 0 : 0xFFFFFFFFu);
}

GamepadDevices::GamepadDevices() {
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) add(i);
}

GamepadDevices::~GamepadDevices() {
  // Callers may still share a device after this list is gone; closing it here makes their copy
  // read as disconnected.
  for (auto& d : _devices) d->close();
}

void GamepadDevices::add(int device_index) {
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0 || SDL_IsGameController(device_index) != SDL_TRUE) return;
  // The device index can change as pads come and go, so pads are told apart by instance id, which
  // SDL does not reuse while it runs.
  const int id = SDL_JoystickGetDeviceInstanceID(device_index);
  for (const auto& d : _devices) {
    if (d->instance_id() == id) return;  // already open (the start-up scan saw it)
  }
  auto device = std::make_shared<GamepadDevice>(device_index);
  if (device->connected()) _devices.push_back(std::move(device));
}

void GamepadDevices::handle(const SDL_Event& event) {
  if (event.type == SDL_CONTROLLERDEVICEADDED) {
    // SDL puts a device index in `which` for an added pad but an instance id for a removed one, so
    // the two branches must not share a lookup.
    add(event.cdevice.which);
  } else if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
    const auto it = std::find_if(_devices.begin(), _devices.end(),
                                 [&](const auto& d) { return d->instance_id() == event.cdevice.which; });
    if (it != _devices.end()) {
      (*it)->close();
      _devices.erase(it);
    }
  }
}

bool start_gamepads() {
  // Set before the subsystem starts, so the setting holds from the first pad event.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

}  // namespace engine
