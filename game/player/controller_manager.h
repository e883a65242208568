#pragma once

// The first gamepad among the engine's devices, typed by its name and read in logical terms
// ("action_south", "left_stick_x", "right_trigger"). Polled once a frame; a lost pad is
// searched for again every 120 frames. No device failure reaches the caller.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
class App;
class GamepadDevices;
}  // namespace engine

namespace qorvale {

// One input device as the manager sees it. Any call may throw; the manager treats that as
// released, 0 or disconnected.
class PadDevice {
 public:
  virtual ~PadDevice() = default;
  virtual std::string name() const = 0;
  virtual bool connected() const = 0;
  virtual void poll() = 0;
  // Position in the button list of the button of that name, or absent.
  virtual std::optional<int> find_button(std::string_view name) const = 0;
  virtual int button_count() const = 0;
  virtual bool pressed(int button) const = 0;
  virtual int axis_count() const = 0;
  virtual double axis(int index) const = 0;
  virtual void set_vibration(double large, double small) = 0;
};

// Lists the gamepad devices in order.
using PadDeviceList = std::function<std::vector<std::shared_ptr<PadDevice>>()>;

class ControllerManager {
 public:
  static constexpr const char* PS4 = "ps4";
  static constexpr const char* XBOX_360 = "xbox_360";
  static constexpr const char* XBOX_ONE = "xbox_one";
  static constexpr const char* GENERIC = "generic";
  static constexpr int RECONNECT_INTERVAL = 120;

  // Looks for a device at once.
  explicit ControllerManager(PadDeviceList devices);

  std::shared_ptr<PadDevice> gamepad;
  std::string controller_type;  // empty until a device is typed
  std::string device_name;      // lower case
  bool is_connected = false;
  std::map<std::string, bool, std::less<>> button_states;
  std::map<std::string, bool, std::less<>> previous_button_states;
  std::map<std::string, std::string, std::less<>> button_map;

  void update();
  bool get_button(std::string_view logical) const;
  bool get_button_down(std::string_view logical);
  bool is_any_button_pressed() const;
  double get_axis(std::string_view logical) const;
  double get_trigger(std::string_view logical) const;
  std::string get_controller_name() const;
  void set_vibration(double large_motor = 0.0, double small_motor = 0.0);
  void stop_vibration();
  void cleanup();

  // The type a lower-case device name gives, probing the device's buttons when the name
  // says nothing.
  static std::string detect_type(std::string_view lower_name, const PadDevice* device);

 private:
  void _adopt(std::shared_ptr<PadDevice> device);
  void _reconnect_search();
  void _drop();

  PadDeviceList _devices;
  int _reconnect_counter = 0;
};

// The engine's gamepads as manager devices.
PadDeviceList engine_pad_devices(engine::GamepadDevices& devices);

// A manager over the application's gamepads.
std::unique_ptr<ControllerManager> create_controller_manager(engine::App& base);

}  // namespace qorvale
