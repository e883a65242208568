/*
 * Scripted controller hardware: the code under test reads the pad through the PadDevice interface,
 * while the test writes the public fields behind it or calls press with a button name. The
 * interface calls run one failure check first, so a single flag makes a working pad break in
 * mid-use. A separate list hands such pads to a controller manager.
 */
#pragma once

// A gamepad device whose name, buttons and axes a test sets; `fail` makes every call throw.

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/player/controller_manager.h"

namespace qorvale::testing {

class FakePad : public PadDevice {
 public:
  // The flags are sized from the member `names`, because the parameter has been moved from by
  // then; `names` must stay declared before `down`.
  FakePad(std::string name, std::vector<std::string> buttons, int axes = 6)
      : label(std::move(name)),
        names(std::move(buttons)),
        down(names.size(), false),
        values(size_t(axes), 0.0) {}

  std::string name() const override { return check(), label; }
  bool connected() const override { return check(), plugged; }
  void poll() override {
    check();
    ++polls;
  }
  std::optional<int> find_button(std::string_view n) const override {
    check();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == n) return int(i);
    return std::nullopt;
  }
  int button_count() const override { return check(), int(names.size()); }
  bool pressed(int i) const override { return check(), bool(down.at(size_t(i))); }
  int axis_count() const override { return check(), int(values.size()); }
  double axis(int i) const override { return check(), values.at(size_t(i)); }
  void set_vibration(double large, double small) override {
    check();
    motors = {large, small};
  }

  // Skips the failure check, and a name the pad lacks changes nothing.
  void press(const std::string& n, bool on = true) {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == n) down[i] = on;
  }

  std::string label;
  std::vector<std::string> names;
  std::vector<bool> down;
  std::vector<double> values;
  bool plugged = true;
  bool fail = false;
  int polls = 0;
  // -1 shows that no vibration call has come yet, unlike {0, 0}, which is a stop.
  std::pair<double, double> motors{-1.0, -1.0};

 private:
  void check() const {
    if (fail) throw std::runtime_error("device gone");
  }
};

inline std::vector<std::string> xbox_buttons() {
  return {"dpad_up",   "dpad_down", "dpad_left", "dpad_right", "start", "back", "lstick", "rstick",
          "lshoulder", "rshoulder", "guide",     "a",          "b",     "x",    "y"};
}

// A device list the test fills.
struct FakeDevices {
  std::vector<std::shared_ptr<PadDevice>> list;
  // The function copies the list at each call, so pads added later are seen; this object must
  // outlive it.
  PadDeviceList source() {
    return [this] { return list; };
  }
};

}  // namespace qorvale::testing
