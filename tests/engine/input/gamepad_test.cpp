/*
 * Runs the gamepad device list and its devices against virtual SDL controllers. State set on a
 * virtual pad shows in a device's axes and buttons after poll(), while set_vibration() travels the
 * other way, to the pad's low and high fields. Pads attached before the list is built are found by
 * its constructor; later plugging and unplugging reaches the list as SDL events that pump() hands
 * to it. The fixture brings SDL up before a test body and shuts it down afterwards.
 */
#include "engine/input/gamepad.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/virtual_pad.h"

namespace engine {
namespace {

using testsupport::VirtualPad;

class GamepadTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so the tests can assume that
  // events and gamepads have started.
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    ASSERT_TRUE(start_gamepads()) << SDL_GetError();
  }
  // Runs after the test body's locals are destroyed, so the pads and the device list are gone
  // before SDL shuts down.
  void TearDown() override { SDL_Quit(); }

  // Feeds the pending events to the device list, as the main loop does.
  static void pump(GamepadDevices& devices) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) devices.handle(event);
  }
  static std::vector<std::string> button_names(const GamepadDevice& d) {
    std::vector<std::string> out;
    for (const auto& b : d.buttons()) out.push_back(b.name);
    return out;
  }
  static std::vector<std::string> axis_names(const GamepadDevice& d) {
    std::vector<std::string> out;
    for (const auto& a : d.axes()) out.push_back(a.name);
    return out;
  }
};

TEST_F(GamepadTest, layout_follows_the_controller_type) {
  VirtualPad ps4("PS4 Controller", 0x054c, 0x05c4);
  VirtualPad xbox("Xbox 360 Controller", 0x045e, 0x028e);
  VirtualPad other("Some Pad", 0x1234, 0x5678);
  ASSERT_TRUE(ps4.attached() && xbox.attached() && other.attached()) << SDL_GetError();
  GamepadDevices devices;
  ASSERT_EQ(devices.devices().size(), 3u);
  const GamepadDevice& p = *devices.devices()[0];
  const GamepadDevice& x = *devices.devices()[1];
  const GamepadDevice& o = *devices.devices()[2];
  EXPECT_EQ(p.name(), "PS4 Controller");
  EXPECT_EQ(x.name(), "Xbox 360 Controller");
  EXPECT_EQ(o.name(), "Some Pad");
  EXPECT_EQ(button_names(p),
            (std::vector<std::string>{"square", "cross", "circle", "triangle", "l1", "r1", "l2", "r2",
                                      "share", "options", "l3", "r3", "dpad_up", "dpad_down", "dpad_left",
                                      "dpad_right", "ps", "touchpad"}));
  // The positions matter as well as the names: the next test reads this layout by index, such as 2
  // for left_y and 5 for right_trigger.
  EXPECT_EQ(axis_names(p), (std::vector<std::string>{"right_y", "right_x", "left_y", "left_x", "unused",
                                                     "right_trigger", "left_trigger"}));
  EXPECT_EQ(button_names(x), (std::vector<std::string>{"dpad_up", "dpad_down", "dpad_left", "dpad_right",
                                                       "start", "back", "lstick", "rstick", "lshoulder",
                                                       "rshoulder", "guide", "a", "b", "x", "y"}));
  EXPECT_EQ(axis_names(x), (std::vector<std::string>{"left_trigger", "right_trigger", "left_x", "left_y",
                                                     "right_x", "right_y"}));
  const auto on = button_names(o);
  EXPECT_EQ(std::vector<std::string>(on.end() - 4, on.end()),
            (std::vector<std::string>{"face_a", "face_b", "face_x", "face_y"}));
  EXPECT_EQ(axis_names(o), axis_names(x));
}

TEST_F(GamepadTest, sticks_triggers_and_buttons_read_in_game_units) {
  VirtualPad pad("PS4 Controller", 0x054c, 0x05c4);
  ASSERT_TRUE(pad.attached()) << SDL_GetError();
  GamepadDevices devices;
  ASSERT_EQ(devices.devices().size(), 1u);
  GamepadDevice& d = *devices.devices()[0];
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);  // SDL's y grows downwards: pushed up
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
  pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 16384);
  pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 8192);
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  d.poll();
  // -32768 / 32767 is slightly below -1, so the value needs clamping as well as the sign flip to
  // be exactly 1.0.
  EXPECT_DOUBLE_EQ(d.axes()[2].value, 1.0);   // left y, flipped
  EXPECT_DOUBLE_EQ(d.axes()[3].value, -1.0);  // left x, -32768 clamped
  EXPECT_NEAR(d.axes()[1].value, 0.5, 1e-3);
  EXPECT_DOUBLE_EQ(d.axes()[4].value, 0.0);
  EXPECT_DOUBLE_EQ(d.axes()[5].value, 1.0);
  EXPECT_NEAR(d.axes()[6].value, 0.25, 1e-3);
  ASSERT_NE(d.find_button("cross"), nullptr);
  EXPECT_TRUE(d.find_button("cross")->pressed);
  EXPECT_FALSE(d.find_button("circle")->pressed);
  // No button event was sent for r2 or l2; their pressed state is derived from the trigger axes.
  EXPECT_TRUE(d.find_button("r2")->pressed);   // past half pull
  EXPECT_FALSE(d.find_button("l2")->pressed);  // a quarter
  EXPECT_EQ(d.find_button("a"), nullptr);
  pad.button(SDL_CONTROLLER_BUTTON_A, false);
  d.poll();
  EXPECT_FALSE(d.find_button("cross")->pressed);
}

TEST_F(GamepadTest, rumble_reaches_the_motors_and_stops) {
  VirtualPad pad("Xbox 360 Controller", 0x045e, 0x028e);
  ASSERT_TRUE(pad.attached()) << SDL_GetError();
  GamepadDevices devices;
  ASSERT_EQ(devices.devices().size(), 1u);
  GamepadDevice& d = *devices.devices()[0];
  d.set_vibration(1.0, 0.5);
  EXPECT_EQ(pad.low, 65535);
  // 0.5 * 65535 is 32767.5, which is rounded up; truncation would give 32767.
  EXPECT_EQ(pad.high, 32768);
  // 3.0 is cut to 1.0 and -1.0 to 0.0, so neither can wrap round in 16 bits.
  d.set_vibration(3.0, -1.0);  // clamped
  EXPECT_EQ(pad.low, 65535);
  EXPECT_EQ(pad.high, 0);
  d.set_vibration(0.0, 0.0);
  EXPECT_EQ(pad.low, 0);
  EXPECT_EQ(pad.high, 0);
}

TEST_F(GamepadTest, hot_plug_adds_and_removes_and_the_old_device_reads_disconnected) {
  GamepadDevices devices;
  EXPECT_TRUE(devices.devices().empty());
  auto pad = std::make_unique<VirtualPad>("PS4 Controller", 0x054c, 0x05c4);
  ASSERT_TRUE(pad->attached()) << SDL_GetError();
  pump(devices);
  ASSERT_EQ(devices.devices().size(), 1u);
  // A copy of the shared_ptr keeps the device alive after the list has dropped it.
  const std::shared_ptr<GamepadDevice> held = devices.devices()[0];
  EXPECT_TRUE(held->connected());
  pad->button(SDL_CONTROLLER_BUTTON_A, true);
  held->poll();
  EXPECT_TRUE(held->find_button("cross")->pressed);
  pad->unplug();
  pump(devices);
  EXPECT_TRUE(devices.devices().empty());
  EXPECT_FALSE(held->connected());
  // Both calls must do no harm on a device whose pad is gone. Cross was still held when the pad
  // was unplugged, so the checks below show that the old state is cleared and not frozen.
  held->poll();
  held->set_vibration(1.0, 1.0);  // ignored
  EXPECT_FALSE(held->find_button("cross")->pressed);
  EXPECT_EQ(held->axes()[2].value, 0.0);
}

// A plain TEST, so the fixture's SDL setup does not run: building the list then gives an empty
// list and no failure.
TEST(GamepadDevicesTest, empty_without_the_subsystem) {
  GamepadDevices devices;
  EXPECT_TRUE(devices.devices().empty());
}

}  // namespace
}  // namespace engine
