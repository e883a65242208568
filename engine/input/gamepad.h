#pragma once

// Gamepads through SDL's game-controller interface. Each device lists its buttons and axes
// in the order of its kind (PlayStation, Xbox or other pads), so that both name lookups and
// index positions hold. No call throws: a failed read is released or 0, and a device that
// was unplugged stays valid and reads disconnected.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

union SDL_Event;
struct _SDL_GameController;

namespace engine {

struct GamepadButton {
  std::string name;
  bool pressed = false;
};

struct GamepadAxis {
  std::string name;    // "left_x", "right_trigger"...; "unused" for a padding slot
  double value = 0.0;  // sticks -1..1 with y up, triggers 0..1
};

class GamepadDevice {
 public:
  // Opens the controller at SDL's device index; a failed open leaves it disconnected.
  explicit GamepadDevice(int device_index);
  ~GamepadDevice();
  GamepadDevice(const GamepadDevice&) = delete;
  GamepadDevice& operator=(const GamepadDevice&) = delete;

  const std::string& name() const { return _name; }
  bool connected() const;
  int instance_id() const { return _instance_id; }
  // Reads the current state into `buttons` and `axes`.
  void poll();
  const std::vector<GamepadButton>& buttons() const { return _buttons; }
  const std::vector<GamepadAxis>& axes() const { return _axes; }
  const GamepadButton* find_button(std::string_view name) const;
  // Both motors 0..1; (0, 0) stops. Pads without rumble ignore it.
  void set_vibration(double large, double small);

 private:
  friend class GamepadDevices;
  void close();

  struct Source {
    int button = -1;  // SDL_GameControllerButton, or -1
    int axis = -1;    // SDL_GameControllerAxis, or -1
  };

  _SDL_GameController* _controller = nullptr;
  int _instance_id = -1;
  std::string _name;
  std::vector<GamepadButton> _buttons;
  std::vector<Source> _button_sources;
  std::vector<GamepadAxis> _axes;
  std::vector<int> _axis_sources;  // SDL_GameControllerAxis, or -1 for an unused slot
};

// The connected gamepads, kept up to date from the event pump's hot-plug events.
class GamepadDevices {
 public:
  // Opens the pads already present; empty when the game-controller subsystem is not up.
  GamepadDevices();
  ~GamepadDevices();
  GamepadDevices(const GamepadDevices&) = delete;
  GamepadDevices& operator=(const GamepadDevices&) = delete;

  const std::vector<std::shared_ptr<GamepadDevice>>& devices() const { return _devices; }
  // Adds and removes pads on the hot-plug events; other events are ignored.
  void handle(const SDL_Event& event);

 private:
  void add(int device_index);

  std::vector<std::shared_ptr<GamepadDevice>> _devices;
};

// Allows pad events without the focus (an unfocused window would drop them) and starts the
// game-controller subsystem; false when it cannot start.
bool start_gamepads();

}  // namespace engine
