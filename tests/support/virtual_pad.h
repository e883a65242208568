#pragma once

// A virtual game controller through SDL's virtual joystick, for tests and benchmarks
// without a real pad. SDL maps it itself and names the controller after the joystick;
// the vendor and product ids decide its type (0x054c/0x05c4 a PS4 pad, 0x045e/0x028e an
// Xbox 360 pad). Axes and buttons are in SDL's game-controller order.

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace testsupport {

class VirtualPad {
 public:
  VirtualPad(const std::string& name, Uint16 vendor, Uint16 product) : _name(name) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = _name.c_str();
    desc.userdata = this;
    desc.Rumble = [](void* self, Uint16 low_motor, Uint16 high_motor) {
      static_cast<VirtualPad*>(self)->low = low_motor;
      static_cast<VirtualPad*>(self)->high = high_motor;
      return 0;
    };
    _index = SDL_JoystickAttachVirtualEx(&desc);
    if (_index >= 0) _id = SDL_JoystickGetDeviceInstanceID(_index);
  }
  ~VirtualPad() { unplug(); }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  static VirtualPad ps4() { return VirtualPad("PS4 Controller", 0x054c, 0x05c4); }

  bool attached() const { return _index >= 0; }
  int device_index() const { return _index; }
  // Game-controller values: sticks -32768..32767 with y down, triggers 0..32767 (the
  // joystick's trigger axes span the whole range, which SDL's mapping halves).
  void axis(SDL_GameControllerAxis a, Sint16 value) {
    const bool trigger = a == SDL_CONTROLLER_AXIS_TRIGGERLEFT || a == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
    const int raw = trigger ? std::clamp(int(value) * 2 - 32767, -32768, 32767) : int(value);
    SDL_JoystickSetVirtualAxis(joystick(), a, Sint16(raw));
  }
  void button(SDL_GameControllerButton b, bool down) {
    SDL_JoystickSetVirtualButton(joystick(), b, down ? 1 : 0);
  }
  void unplug() {
    if (_index < 0) return;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == _id) {
        SDL_JoystickDetachVirtual(i);
        break;
      }
    }
    _index = -1;
  }

  std::atomic<int> low{-1}, high{-1};  // the motors the last rumble asked for

 private:
  SDL_Joystick* joystick() const { return SDL_JoystickFromInstanceID(_id); }

  std::string _name;
  int _index = -1;
  SDL_JoystickID _id = -1;
};

}  // namespace testsupport
