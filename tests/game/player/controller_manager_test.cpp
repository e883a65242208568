/*
 * Checks how ControllerManager finds a pad, settles its type and turns raw buttons and axes into
 * named actions, all without hardware. Its device source reads a FakeDevices list live, and the
 * pads in it are shared pointers, so a test can press, unplug or break a pad the manager already
 * holds. The constructor searches at once; after that update() advances the press edges, notices a
 * lost pad and searches for a new one.
 */
#include "game/player/controller_manager.h"

#include <gtest/gtest.h>

#include "tests/game/player/fake_pad.h"
#include "tests/support/console_capture.h"

namespace qorvale {
namespace {

using testing::FakeDevices;
using testing::FakePad;
using testing::xbox_buttons;

// A matching name decides the type, and the button names are the fallback. The Series X name
// matches no list, so its buttons decide and give XBOX_360, not XBOX_ONE; face_a and face_b fit no
// known layout and leave GENERIC.
TEST(ControllerManagerTest, names_give_types) {
  struct Case {
    const char* name;
    std::vector<std::string> buttons;
    const char* type;
  } cases[] = {
      {"Sony DualShock 4 V2", {}, ControllerManager::PS4},
      {"Wireless Controller (Xbox Wireless)", {}, ControllerManager::PS4},  // the PS4 list comes first
      {"PS4 Controller", {}, ControllerManager::PS4},
      {"Microsoft X360 pad", {}, ControllerManager::XBOX_360},
      {"Xbox One S", {}, ControllerManager::XBOX_ONE},
      {"Xbox Series X Controller", xbox_buttons(), ControllerManager::XBOX_360},  // the probe
      {"Odd Pad", {"square", "circle"}, ControllerManager::PS4},
      {"Odd Pad", {"face_a", "face_b"}, ControllerManager::GENERIC},
  };
  for (const Case& c : cases) {
    FakeDevices devices;
    devices.list.push_back(std::make_shared<FakePad>(c.name, c.buttons));
    ControllerManager cm(devices.source());
    EXPECT_EQ(cm.controller_type, c.type) << c.name;
    EXPECT_TRUE(cm.is_connected);
  }
  // A probe that throws counts as missing buttons.
  FakePad failing("Odd Pad", {"cross"});
  failing.fail = true;
  // Called directly, which keeps the probe apart from the disconnect handling that a throwing pad
  // also sets off.
  EXPECT_EQ(ControllerManager::detect_type("odd pad", &failing), ControllerManager::GENERIC);
}

TEST(ControllerManagerTest, buttons_by_name_and_by_index_fallback) {
  FakeDevices devices;
  auto ps4 = std::make_shared<FakePad>("DualShock 4", std::vector<std::string>{"cross", "circle"});
  devices.list.push_back(ps4);
  ControllerManager cm(devices.source());
  EXPECT_EQ(cm.get_controller_name(), "PlayStation 4 Controller");
  ps4->press("cross");
  EXPECT_TRUE(cm.get_button("action_south"));
  EXPECT_TRUE(cm.is_any_button_pressed());
  // Nameless buttons: the PS4 positions, and released beyond the device's count.
  ps4->names = {"b0", "b1", "b2", "b3", "b4", "b5"};
  ps4->down.assign(6, false);
  // The type stays PS4 from the connection although the names have changed. Position 2 is
  // action_east in the PS4 order, so east reads pressed and south released.
  ps4->down[2] = true;
  EXPECT_TRUE(cm.get_button("action_east"));
  EXPECT_FALSE(cm.get_button("action_south"));
  ps4->down.assign(6, true);
  EXPECT_FALSE(cm.get_button("dpad_up"));  // index 12 of 6

  FakeDevices other;
  auto generic = std::make_shared<FakePad>("Odd Pad", std::vector<std::string>{"face_a", "b1", "b2"});
  other.list.push_back(generic);
  ControllerManager g(other.source());
  // All three buttons are down, so a released reading for east can only come from the failed name
  // lookup.
  generic->down.assign(3, true);
  EXPECT_TRUE(g.get_button("action_south"));
  EXPECT_FALSE(g.get_button("action_east"));  // no fallback for generic pads
  EXPECT_EQ(g.get_controller_name(), "Generic Controller");
}

TEST(ControllerManagerTest, axes_dead_zone_clamp_and_xbox_triggers) {
  FakeDevices devices;
  auto pad = std::make_shared<FakePad>("Xbox 360 pad", xbox_buttons());
  devices.list.push_back(pad);
  ControllerManager cm(devices.source());
  // The 0.09 lies in the dead zone and reads as 0, the 1.3 is clamped to 1.0, and -0.5 passes
  // unchanged.
  pad->values = {0.0, 0.0, 0.09, 1.3, -0.5, 0.0};
  EXPECT_EQ(cm.get_axis("left_stick_x"), 0.0);
  EXPECT_EQ(cm.get_axis("left_stick_y"), 1.0);
  EXPECT_EQ(cm.get_axis("right_stick_x"), -0.5);
  EXPECT_EQ(cm.get_axis("nose"), 0.0);
  // A negative reading is mapped by (raw + 1) / 2, so -1 gives 0 and -0.4 gives 0.3. From 0 up the
  // value is used as it is: 0.6 stays 0.6, and 0.05 falls in the dead zone instead of becoming
  // 0.525.
  const std::pair<double, double> table[] = {{-1.0, 0.0}, {-0.4, 0.3}, {0.05, 0.0}, {0.6, 0.6}};
  for (const auto& [raw, want] : table) {
    pad->values[1] = raw;
    EXPECT_NEAR(cm.get_trigger("right_trigger"), want, 1e-12) << raw;
  }
  pad->values.resize(2);  // fewer axes than the position
  EXPECT_EQ(cm.get_axis("left_stick_y"), 0.0);
}

TEST(ControllerManagerTest, one_press_edge_per_press) {
  FakeDevices devices;
  auto pad = std::make_shared<FakePad>("Xbox 360 pad", xbox_buttons());
  devices.list.push_back(pad);
  ControllerManager cm(devices.source());
  // Holding through the third frame adds no edge; the release in the fourth arms the button for
  // the fifth.
  const bool presses[] = {false, true, true, false, true};
  const bool edges[] = {false, true, false, false, true};
  for (size_t i = 0; i < std::size(presses); ++i) {
    pad->press("a", presses[i]);
    cm.update();
    EXPECT_EQ(cm.get_button_down("action_south"), edges[i]) << i;
  }
}

TEST(ControllerManagerTest, throwing_device_reads_released_and_disconnected) {
  testsupport::ConsoleCapture console;
  FakeDevices devices;
  auto pad = std::make_shared<FakePad>("Xbox 360 pad", xbox_buttons());
  devices.list.push_back(pad);
  ControllerManager cm(devices.source());
  pad->press("a");
  pad->values[2] = 0.8;
  pad->fail = true;
  EXPECT_FALSE(cm.get_button("action_south"));
  EXPECT_EQ(cm.get_axis("left_stick_x"), 0.0);
  cm.set_vibration(1.0, 1.0);  // ignored
  cm.update();
  EXPECT_FALSE(cm.is_connected);
  EXPECT_EQ(cm.gamepad, nullptr);
  // The capture began before the manager was built, so this single line also shows that connecting
  // and the failed reads print nothing.
  EXPECT_EQ(console.lines(), std::vector<std::string>{"ControllerManager: Controller disconnected"});
}

TEST(ControllerManagerTest, replug_is_found_within_the_search_interval) {
  testsupport::ConsoleCapture console;
  FakeDevices devices;
  auto pad = std::make_shared<FakePad>("Xbox 360 pad", xbox_buttons());
  devices.list.push_back(pad);
  ControllerManager cm(devices.source());
  pad->plugged = false;
  devices.list.clear();
  cm.update();
  EXPECT_FALSE(cm.is_connected);
  auto again = std::make_shared<FakePad>("Xbox One pad", xbox_buttons());
  devices.list.push_back(again);
  // Starts at 1 because the update that dropped the pad counts towards the interval; the limit of
  // 200 ends the loop if no search happens.
  int frames = 1;
  while (!cm.is_connected && frames < 200) {
    cm.update();
    ++frames;
  }
  EXPECT_LE(frames, ControllerManager::RECONNECT_INTERVAL);
  EXPECT_EQ(cm.controller_type, ControllerManager::XBOX_ONE);
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"ControllerManager: Controller disconnected",
                                      "ControllerManager: Controller reconnected: Xbox One pad"}));
}

TEST(ControllerManagerTest, no_device_and_cleanup) {
  testsupport::ConsoleCapture console;
  FakeDevices none;
  ControllerManager cm(none.source());
  EXPECT_FALSE(cm.is_connected);
  EXPECT_FALSE(cm.get_button("action_south"));
  EXPECT_EQ(cm.get_trigger("left_trigger"), 0.0);
  EXPECT_EQ(cm.get_controller_name(), "Unknown Controller");
  EXPECT_EQ(console.lines(), std::vector<std::string>{"ControllerManager: No gamepad detected"});

  FakeDevices devices;
  auto pad = std::make_shared<FakePad>("Xbox 360 pad", xbox_buttons());
  devices.list.push_back(pad);
  ControllerManager held(devices.source());
  held.set_vibration(2.0, 0.25);
  EXPECT_EQ(pad->motors, (std::pair<double, double>{1.0, 0.25}));
  // Asked for its effect on button_states, which cleanup() must leave empty; the result does not
  // matter.
  held.get_button_down("action_south");
  held.cleanup();
  EXPECT_EQ(pad->motors, (std::pair<double, double>{0.0, 0.0}));
  EXPECT_FALSE(held.is_connected);
  EXPECT_TRUE(held.button_states.empty());
}

}  // namespace
}  // namespace qorvale
