/*
 * Turns one physical gamepad into logical buttons, axes and triggers. Adopting a device fixes its
 * type from its name or its buttons, and the type selects the name map, the raw button numbers and
 * the axis column for later reads. update has to run once a frame before the reads: it polls the
 * pad or counts towards the next search, then keeps the last frame's button answers for
 * get_button_down to compare with. EnginePad adapts the engine's devices to the interface the
 * manager works on.
 */
#include "game/player/controller_manager.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/app/app.h"
#include "engine/input/gamepad.h"
#include "util/console.h"

namespace qorvale {

namespace {

struct Entry {
  const char* logical;
  const char* device;
};

constexpr std::array<Entry, 17> kPs4Map{{
    {"action_south", "cross"},
    {"action_east", "circle"},
    {"action_west", "square"},
    {"action_north", "triangle"},
    {"dpad_up", "dpad_up"},
    {"dpad_down", "dpad_down"},
    {"dpad_left", "dpad_left"},
    {"dpad_right", "dpad_right"},
    {"left_shoulder", "l1"},
    {"right_shoulder", "r1"},
    {"left_trigger", "l2"},
    {"right_trigger", "r2"},
    {"start", "options"},
    {"select", "share"},
    {"guide", "ps"},
    {"left_stick", "l3"},
    {"right_stick", "r3"},
}};
constexpr Entry kPs4Touchpad{"touchpad", "touchpad"};

// No trigger is listed here, nor in kFallback, so get_button reads a trigger as released on every
// pad but the PS4 type; get_trigger reads them as axes.
constexpr std::array<Entry, 14> kXboxMap{{
    {"action_south", "a"},
    {"action_east", "b"},
    {"action_west", "x"},
    {"action_north", "y"},
    {"dpad_up", "dpad_up"},
    {"dpad_down", "dpad_down"},
    {"dpad_left", "dpad_left"},
    {"dpad_right", "dpad_right"},
    {"left_shoulder", "lshoulder"},
    {"right_shoulder", "rshoulder"},
    {"start", "start"},
    {"select", "back"},
    {"left_stick", "lstick"},
    {"right_stick", "rstick"},
}};

// One logical name with its raw position per pad family. kFallback holds button numbers and kAxes
// holds axis numbers, so the two tables must not be mixed up.
struct Fallback {
  const char* logical;
  int ps4;
  int xbox;
};

constexpr std::array<Fallback, 14> kFallback{{
    {"action_west", 0, 13},
    {"action_south", 1, 11},
    {"action_east", 2, 12},
    {"action_north", 3, 14},
    {"left_shoulder", 4, 8},
    {"right_shoulder", 5, 9},
    {"select", 8, 5},
    {"start", 9, 4},
    {"left_stick", 10, 6},
    {"right_stick", 11, 7},
    {"dpad_up", 12, 0},
    {"dpad_down", 13, 1},
    {"dpad_left", 14, 2},
    {"dpad_right", 15, 3},
}};

constexpr std::array<Fallback, 6> kAxes{{
    {"left_stick_x", 3, 2},
    {"left_stick_y", 2, 3},
    {"right_stick_x", 1, 4},
    {"right_stick_y", 0, 5},
    {"left_trigger", 6, 0},
    {"right_trigger", 5, 1},
}};

// Name fragments, matched anywhere in the device name. They have to be lower case because
// detect_type gets a lowered name.
constexpr std::array<const char*, 5> kPs4Names{"wireless controller", "dualshock 4",
                                               "sony computer entertainment wireless controller",
                                               "ps4 controller", "playstation 4"};
constexpr std::array<const char*, 4> kXbox360Names{"xbox 360", "x360", "xbox360", "microsoft xbox 360"};
constexpr std::array<const char*, 7> kXboxOneNames{"xbox one",
                                                   "xbone",
                                                   "xbox wireless",
                                                   "xbox bluetooth",
                                                   "microsoft xbox one",
                                                   "controller (xbox one for windows)",
                                                   "xbox one for windows"};

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

template <typename List>
bool any_in(std::string_view name, const List& list) {
  return std::any_of(list.begin(), list.end(),
                     [&](const char* s) { return name.find(s) != std::string_view::npos; });
}

bool has_button(const PadDevice* device, std::string_view name) {
  if (device == nullptr) return false;
  try {
    return device->find_button(name).has_value();
  } catch (...) {
    return false;
  }
}

bool is_xbox(std::string_view type) {
  return type == ControllerManager::XBOX_360 || type == ControllerManager::XBOX_ONE;
}

// The letters a, b, x and y are the only one-character device names, and a generic pad is asked
// for them with a prefix: action_south looks for "a" on an Xbox pad and for "face_a" on a generic
// one. The guide button is mapped for the PS4 and Xbox types but not for generic.
std::map<std::string, std::string, std::less<>> map_for(std::string_view type) {
  std::map<std::string, std::string, std::less<>> out;
  if (type == ControllerManager::PS4) {
    for (const Entry& e : kPs4Map) out.emplace(e.logical, e.device);
    out.emplace(kPs4Touchpad.logical, kPs4Touchpad.device);
    return out;
  }
  for (const Entry& e : kXboxMap) {
    std::string device = e.device;
    if (!is_xbox(type)) {
      if (device.size() == 1) device = "face_" + device;
    }
    out.emplace(e.logical, std::move(device));
  }
  if (is_xbox(type)) out.emplace("guide", "guide");
  return out;
}

void say_debug(const std::string& line) {
  const char* flag = std::getenv("QORVALE_DEBUG_GAMEPAD");
  if (flag != nullptr && *flag != '\0') util::say(line);
}

// The engine's gamepad seen through the manager's device interface.
class EnginePad final : public PadDevice {
 public:
  explicit EnginePad(std::shared_ptr<engine::GamepadDevice> device) : _device(std::move(device)) {}
  std::string name() const override { return _device->name(); }
  bool connected() const override { return _device->connected(); }
  void poll() override { _device->poll(); }
  std::optional<int> find_button(std::string_view name) const override {
    // The engine hands back a pointer into its button array, so subtracting the array's start
    // gives the index that pressed takes.
    const auto* b = _device->find_button(name);
    if (b == nullptr) return std::nullopt;
    return int(b - _device->buttons().data());
  }
  int button_count() const override { return int(_device->buttons().size()); }
  // at throws on a bad index, and a negative one becomes huge in the cast and throws as well; the
  // manager's catch blocks turn that into released.
  bool pressed(int button) const override { return _device->buttons().at(size_t(button)).pressed; }
  int axis_count() const override { return int(_device->axes().size()); }
  double axis(int index) const override { return _device->axes().at(size_t(index)).value; }
  void set_vibration(double large, double small) override { _device->set_vibration(large, small); }

 private:
  std::shared_ptr<engine::GamepadDevice> _device;
};

}  // namespace

ControllerManager::ControllerManager(PadDeviceList devices) : _devices(std::move(devices)) {
  std::vector<std::shared_ptr<PadDevice>> found;
  try {
    if (_devices) found = _devices();
  } catch (...) {
    found.clear();
  }
  // Only the first listed device is considered at start. If there is none, update searches on; if
  // it is not connected, the next update drops it.
  if (found.empty() || found.front() == nullptr) {
    util::say("ControllerManager: No gamepad detected");
    return;
  }
  _adopt(found.front());
  say_debug("ControllerManager: Found gamepad: " + [&] {
    try {
      return gamepad->name();
    } catch (...) {
      return std::string();
    }
  }());
  say_debug("ControllerManager: Detected controller type: " + controller_type);
}

std::string ControllerManager::detect_type(std::string_view lower_name, const PadDevice* device) {
  if (any_in(lower_name, kPs4Names)) return PS4;
  if (any_in(lower_name, kXbox360Names)) return XBOX_360;
  if (any_in(lower_name, kXboxOneNames)) return XBOX_ONE;
  if (has_button(device, "cross") || has_button(device, "square")) return PS4;
  if (has_button(device, "a") || has_button(device, "x")) return XBOX_360;
  return GENERIC;
}

// The steps depend on each other: the type needs the lowered name and the new gamepad, and the map
// needs the type. A name that cannot be read becomes empty and leaves the typing to the buttons.
void ControllerManager::_adopt(std::shared_ptr<PadDevice> device) {
  gamepad = std::move(device);
  try {
    device_name = lower(gamepad->name());
  } catch (...) {
    device_name.clear();
  }
  is_connected = true;
  controller_type = detect_type(device_name, gamepad.get());
  button_map = map_for(controller_type);
  try {
    gamepad->poll();
  } catch (...) {
    // The next update reads the connection again.
  }
}

// The type, the name and button_map stay behind, so get_controller_name still names the lost pad;
// the reads check is_connected to keep from using them.
void ControllerManager::_drop() {
  gamepad.reset();
  is_connected = false;
}

void ControllerManager::_reconnect_search() {
  // The first 119 calls without a pad return here and the 120th searches. The count restarts
  // before the search, so a failed one waits another 120 calls.
  if (++_reconnect_counter < RECONNECT_INTERVAL) return;
  _reconnect_counter = 0;
  std::vector<std::shared_ptr<PadDevice>> found;
  try {
    if (_devices) found = _devices();
  } catch (...) {
    return;
  }
  for (auto& device : found) {
    if (device == nullptr) continue;
    std::string name;
    try {
      if (!device->connected()) continue;
      name = device->name();
    } catch (...) {
      continue;
    }
    _adopt(device);
    util::say("ControllerManager: Controller reconnected: " + name);
    return;
  }
}

void ControllerManager::update() {
  if (gamepad != nullptr) {
    bool connected = false;
    try {
      connected = gamepad->connected();
    } catch (...) {
      connected = false;
    }
    if (!connected) {
      if (is_connected) util::say("ControllerManager: Controller disconnected");
      _drop();
      _reconnect_search();
    } else {
      try {
        gamepad->poll();
      } catch (...) {
        util::say("ControllerManager: Controller lost during poll");
        _drop();
      }
    }
  } else {
    is_connected = false;
    _reconnect_search();
  }
  // button_states still holds the answers from before this update. They become the past now, ahead
  // of the frame's get_button_down calls.
  previous_button_states = button_states;
}

bool ControllerManager::get_button(std::string_view logical) const {
  if (!is_connected || gamepad == nullptr) return false;
  try {
    // The name map comes first. When the pad lacks a button of that name, PS4 and Xbox pads fall
    // back to raw numbers, while a generic pad has no known layout and reads released.
    if (const auto it = button_map.find(logical); it != button_map.end()) {
      if (const auto index = gamepad->find_button(it->second)) return gamepad->pressed(*index);
    }
    if (controller_type != PS4 && !is_xbox(controller_type)) return false;
    const auto fb = std::find_if(kFallback.begin(), kFallback.end(),
                                 [&](const Fallback& f) { return logical == f.logical; });
    if (fb == kFallback.end()) return false;
    const int index = controller_type == PS4 ? fb->ps4 : fb->xbox;
    if (index >= gamepad->button_count()) return false;
    return gamepad->pressed(index);
  } catch (...) {
    return false;
  }
}

// Compares the button now with the answer recorded before the last update. On a new press each
// call returns true until the next update, then false while the button is held. Only buttons asked
// about here are recorded, and one with no record counts as released before.
bool ControllerManager::get_button_down(std::string_view logical) {
  const bool current = get_button(logical);
  const auto prev = previous_button_states.find(logical);
  const bool previous = prev != previous_button_states.end() && prev->second;
  button_states.insert_or_assign(std::string(logical), current);
  return current && !previous;
}

bool ControllerManager::is_any_button_pressed() const {
  if (!is_connected) return false;
  return std::any_of(button_map.begin(), button_map.end(),
                     [&](const auto& e) { return get_button(e.first); });
}

double ControllerManager::get_axis(std::string_view logical) const {
  if (!is_connected || gamepad == nullptr) return 0.0;
  const auto it =
      std::find_if(kAxes.begin(), kAxes.end(), [&](const Fallback& f) { return logical == f.logical; });
  if (it == kAxes.end()) return 0.0;
  // A generic pad uses the Xbox column.
  const int index = controller_type == PS4 ? it->ps4 : it->xbox;
  try {
    if (index >= gamepad->axis_count()) return 0.0;
    const double v = gamepad->axis(index);
    if (!(std::abs(v) >= 0.1)) return 0.0;  // the dead zone, and NaN
    return std::clamp(v, -1.0, 1.0);
  } catch (...) {
    return 0.0;
  }
}

double ControllerManager::get_trigger(std::string_view logical) const {
  if (!is_connected) return 0.0;
  // get_axis has already applied the dead zone and turned a missing axis or a failing read into 0,
  // which comes out as 0 for either family.
  const double v = get_axis(logical);
  if (is_xbox(controller_type)) {
    if (v < -0.5) return 0.0;
    if (v < 0.0) return (v + 1.0) / 2.0;
    return v;
  }
  return std::clamp(v, 0.0, 1.0);
}

std::string ControllerManager::get_controller_name() const {
  if (controller_type == PS4) return "PlayStation 4 Controller";
  if (controller_type == XBOX_360) return "Xbox 360 Controller";
  if (controller_type == XBOX_ONE) return "Xbox One Controller";
  if (controller_type == GENERIC) return "Generic Controller";
  return "Unknown Controller";
}

void ControllerManager::set_vibration(double large_motor, double small_motor) {
  if (!is_connected || gamepad == nullptr) return;
  try {
    gamepad->set_vibration(std::clamp(large_motor, 0.0, 1.0), std::clamp(small_motor, 0.0, 1.0));
  } catch (...) {
    // Pads without motors, or lost mid-call: rumble is only a courtesy.
  }
}

void ControllerManager::stop_vibration() { set_vibration(0.0, 0.0); }

void ControllerManager::cleanup() {
  // The motors have to stop while the pad is still held; after _drop, set_vibration returns at
  // once and they would not be told.
  stop_vibration();
  _drop();
  button_states.clear();
  previous_button_states.clear();
}

PadDeviceList engine_pad_devices(engine::GamepadDevices& devices) {
  // The list function keeps a reference, so devices has to outlive every manager made with it, as
  // the search calls it again later. The pads are fresh wrappers each time but share the engine's
  // device objects.
  return [&devices] {
    std::vector<std::shared_ptr<PadDevice>> out;
    for (const auto& d : devices.devices()) out.push_back(std::make_shared<EnginePad>(d));
    return out;
  };
}

std::unique_ptr<ControllerManager> create_controller_manager(engine::App& base) {
  return std::make_unique<ControllerManager>(engine_pad_devices(base.devices()));
}

}  // namespace qorvale
