/*
 * Checks how pad input becomes movement, look, actions and rumble, at two depths. The first
 * fixture feeds scripted pads through a device list, so a test can set exact axis values and read
 * back the motor levels. The second sends a virtual joystick through SDL's event queue and the
 * engine's device layer, where a change counts only once the events have been pumped and the
 * gamepad updated. In both, update drives connection, button edges and rumble time, so the tests
 * step it by hand.
 */
#include "game/player/gamepad.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "engine/input/gamepad.h"
#include "tests/game/player/fake_pad.h"
#include "tests/game/player/player_test_fixture.h"
#include "tests/support/console_capture.h"
#include "tests/support/virtual_pad.h"

namespace qorvale {
namespace {

using testing::FakeDevices;
using testing::FakePad;
using testing::xbox_buttons;

class GamepadBindingsTest : public testing::PlayerWorldTest {
 protected:
  // The factory reads the fixture's device list by reference, so a pad may be plugged before or
  // after this call. The player pointer is captured as it is and must stay valid while the gamepad
  // is used.
  std::unique_ptr<QorGamepad> make_gamepad(Player* player = nullptr) {
    GamepadPeers peers;
    peers.player = [player] { return player; };
    peers.flash = [this](const std::string& text) { pad_flashes.push_back(text); };
    return std::make_unique<QorGamepad>(
        peers, [this] { return std::make_unique<ControllerManager>(devices.source()); });
  }
  std::shared_ptr<FakePad> plug() {
    auto pad = std::make_shared<FakePad>("Xbox 360 pad", xbox_buttons());
    devices.list.push_back(pad);
    return pad;
  }
  // One frame with the button held, then one with it released.
  static void tap(QorGamepad& g, FakePad& pad, const std::string& button) {
    // Press and release each get an update of their own, so that a second tap of the same button
    // counts as a new press.
    pad.press(button, true);
    g.update(1.0 / 60.0);
    pad.press(button, false);
    g.update(1.0 / 60.0);
  }

  FakeDevices devices;
  std::vector<std::string> pad_flashes;
};

TEST_F(GamepadBindingsTest, without_pad_everything_reads_released) {
  testsupport::ConsoleCapture console;
  auto g = make_gamepad();
  for (int i = 0; i < 10; ++i) g->update(1.0 / 60.0);
  EXPECT_EQ(g->move_axes(), (std::array<double, 2>{0.0, 0.0}));
  EXPECT_EQ(g->look_deltas(1.0), (std::array<double, 2>{0.0, 0.0}));
  EXPECT_FALSE(g->jump_held() || g->sprint() || g->mine_held() || g->place_held());
  EXPECT_EQ(g->fly_updown(), 0.0);
  EXPECT_TRUE(pad_flashes.empty());
  plug();
  // A pad plugged in after the start is found within RECONNECT_INTERVAL updates. The announced
  // name comes from the recognised type, not from the label "Xbox 360 pad".
  for (int i = 0; i < ControllerManager::RECONNECT_INTERVAL; ++i) g->update(1.0 / 60.0);
  EXPECT_EQ(pad_flashes, std::vector<std::string>{"Xbox 360 Controller connected"});
}

TEST_F(GamepadBindingsTest, manager_failure_is_printed) {
  testsupport::ConsoleCapture console;
  // A factory that throws leaves `cm` null, and the gamepad must still take updates and read as
  // released.
  QorGamepad g({}, []() -> std::unique_ptr<ControllerManager> { throw std::runtime_error("no SDL"); });
  EXPECT_EQ(g.cm, nullptr);
  g.update(0.1);
  EXPECT_FALSE(g.jump_held());
  EXPECT_EQ(console.lines(), std::vector<std::string>{"[gamepad] unavailable: no SDL"});
}

TEST_F(GamepadBindingsTest, sticks_triggers_and_look_curve) {
  auto pad = plug();
  auto g = make_gamepad();
  g->update(1.0 / 60.0);
  EXPECT_EQ(pad_flashes,
            std::vector<std::string>{"Xbox 360 Controller connected"});  // announced on the first frame
  pad->values = {0.3, 0.34, 0.12, 0.9, 0.5, 0.0};                        // lt, rt, lx, ly, rx, ry
  EXPECT_EQ(g->move_axes(), (std::array<double, 2>{0.9, 0.0}));          // 0.12 under the move dead zone
  EXPECT_FALSE(g->mine_held());
  EXPECT_FALSE(g->place_held());
  // The trigger threshold is inclusive: 0.34 on the right trigger did nothing above, while 0.35 on
  // the left one places.
  pad->values[0] = 0.35;
  EXPECT_TRUE(g->place_held());
  const auto look = g->look_deltas(1.0);
  EXPECT_NEAR(look[0], -60.0, 1e-9);  // half deflection right: a quarter of 240 degrees a second
  EXPECT_EQ(look[1], 0.0);
  pad->values[5] = -1.0;
  // Full deflection for half a second turns 0.5 * 240 * 0.7 = 84 degrees; the vertical look runs
  // at 0.7 of the horizontal rate. Inverting changes the sign alone.
  EXPECT_NEAR(g->look_deltas(0.5)[1], -0.5 * 240.0 * 0.7, 1e-9);
  g->invert_y = true;
  EXPECT_NEAR(g->look_deltas(0.5)[1], 0.5 * 240.0 * 0.7, 1e-9);
}

TEST_F(GamepadBindingsTest, landing_and_break_rumble) {
  auto pad = plug();
  auto g = make_gamepad();
  g->update(0.0);
  // A landing at 5.9 is too soft to rumble: the motors keep their starting -1, so not even a stop
  // was sent.
  g->on_land(5.9);
  EXPECT_EQ(pad->motors, (std::pair<double, double>{-1.0, -1.0}));
  g->on_land(12.0);
  EXPECT_NEAR(pad->motors.first, 0.455, 1e-12);
  EXPECT_EQ(pad->motors.second, 0.0);
  g->update(0.17);
  EXPECT_NEAR(pad->motors.first, 0.455, 1e-12);  // 0.176 s not yet over
  // 0.17 + 0.01 = 0.18 s is past the 0.176 s of this rumble, and the stop is sent once as zeros.
  g->update(0.01);
  EXPECT_EQ(pad->motors, (std::pair<double, double>{0.0, 0.0}));
  g->on_land(30.0);
  EXPECT_NEAR(pad->motors.first, 0.7, 1e-12);
  // From here the longer time wins: this landing lasts 0.22 s, so 0.12 s remain when the 0.08 s
  // pulse arrives. The pulse replaces the motor levels but not the end time, and the last 0.03 s
  // step passes it.
  g->update(0.1);
  g->pulse(0.0, 0.4, 0.08);  // a break: the small motor at once, the longer time kept
  EXPECT_EQ(pad->motors, (std::pair<double, double>{0.0, 0.4}));
  g->update(0.1);
  EXPECT_EQ(pad->motors, (std::pair<double, double>{0.0, 0.4}));  // 0.02 s of the landing left
  g->update(0.03);
  EXPECT_EQ(pad->motors, (std::pair<double, double>{0.0, 0.0}));
  g->rumble_on = false;
  g->on_land(18.0);
  EXPECT_EQ(pad->motors, (std::pair<double, double>{0.0, 0.0}));
}

TEST_F(GamepadBindingsTest, fly_toggle_descent_and_crouch_latch) {
  auto player = make_player({8.5, 8.5, 6.0});
  auto pad = plug();
  auto g = make_gamepad(player.get());
  // The link is needed both ways: the pad reaches the player through its peers to switch modes,
  // and the player reads the pad's axes and held buttons through this pointer.
  player->app.pad = g.get();
  player->input_locked = true;  // the lock stops movement, not the actions
  tap(*g, *pad, "y");
  EXPECT_EQ(player->mode, "fly");
  player->input_locked = false;
  pad->press("b");
  g->update(1.0 / 60.0);
  EXPECT_EQ(g->fly_updown(), -1.0);
  const double z = player->pos.z;
  for (int i = 0; i < 10; ++i) player->update(1.0 / 60.0);
  EXPECT_LT(player->pos.z, z);  // descends, no crouch
  pad->press("b", false);
  g->update(1.0 / 60.0);
  tap(*g, *pad, "y");
  EXPECT_EQ(player->mode, "walk");
  // The button that meant descent in flight means crouch on foot, so this wait shows that the
  // earlier hold left no crouch latched behind.
  run(*player, 1.5);
  EXPECT_FALSE(player->is_crouched);
  tap(*g, *pad, "b");
  run(*player, 0.2);
  EXPECT_TRUE(player->is_crouched);
  // Crouch is a latch: the first tap sets it and it stays after the release, and this second tap
  // clears it.
  tap(*g, *pad, "b");
  run(*player, 0.5);
  EXPECT_FALSE(player->is_crouched);
}

// The real device path, through SDL's virtual joystick.
class GamepadVirtualTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL must be up before the gamepads start. A failed ASSERT here also keeps the test body from
    // running.
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    ASSERT_TRUE(engine::start_gamepads()) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
  void pump() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) devices.handle(event);
  }
  engine::GamepadDevices devices;
};

TEST_F(GamepadVirtualTest, stick_triggers_and_unplug) {
  testsupport::ConsoleCapture console;
  auto vpad = std::make_unique<testsupport::VirtualPad>("PS4 Controller", 0x054c, 0x05c4);
  ASSERT_TRUE(vpad->attached()) << SDL_GetError();
  // The attach event has to reach the device list before the manager is built, since the type is
  // checked before any update.
  pump();
  std::vector<std::string> flashes;
  GamepadPeers peers;
  peers.flash = [&](const std::string& text) { flashes.push_back(text); };
  QorGamepad g(peers, [this] { return std::make_unique<ControllerManager>(engine_pad_devices(devices)); });
  ASSERT_NE(g.cm, nullptr);
  EXPECT_EQ(g.cm->controller_type, ControllerManager::PS4);
  // SDL reports stick up as negative, yet full up must come out as forward 1.0 and as an upward,
  // positive look.
  vpad->axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
  vpad->axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
  vpad->axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  vpad->axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384);
  vpad->button(SDL_CONTROLLER_BUTTON_A, true);
  pump();
  g.update(1.0 / 60.0);
  EXPECT_EQ(flashes, std::vector<std::string>{"PlayStation 4 Controller connected"});
  EXPECT_EQ(g.move_axes(), (std::array<double, 2>{1.0, 0.0}));
  EXPECT_GT(g.look_deltas(1.0)[1], 0.0);  // looks up
  EXPECT_DOUBLE_EQ(g.cm->get_trigger("right_trigger"), 1.0);
  // 16384 / 32767 is 0.50002, hence the tolerance.
  EXPECT_NEAR(g.cm->get_trigger("left_trigger"), 0.5, 1e-3);
  EXPECT_TRUE(g.jump_held());
  g.pulse(0.0, 0.4, 0.08);
  // The motor level is scaled to 16 bits and rounded: 0.4 * 65535 = 26214.
  EXPECT_EQ(vpad->high, int(0.4 * 65535 + 0.5));
  vpad->unplug();
  // The unplugging travels as an event too: the pump delivers it, and the following update notices
  // the loss and releases the buttons.
  pump();
  g.update(1.0 / 60.0);
  EXPECT_EQ(flashes.back(), "controller disconnected");
  const auto lines = console.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ControllerManager: Controller disconnected"), lines.end());
  EXPECT_FALSE(g.jump_held());
}

}  // namespace
}  // namespace qorvale
