/*
 * Drives a Player through a fake window and a fake pad, one update at a time, and checks the view:
 * when the pointer is captured or let go, how pointer and pad offsets turn heading and pitch, and
 * where the camera ends up. Fake state is set between updates, so what an expectation sees depends
 * on how many updates ran since the last change. Tests that need a pad put it into the peers
 * before the Player is built. The last two tests use an EngineWindow instead, one on its own and
 * one fed with SDL key events, with a scene node as the camera.
 */
#include <SDL2/SDL.h>

#include <cmath>

#include "engine/core/events.h"
#include "engine/input/input.h"
#include "engine/scene/camera.h"
#include "game/player/combat.h"
#include "game/player/player_window.h"
#include "game/world/config.h"
#include "game/world/config_player.h"
#include "player_test_fixture.h"

using namespace qorvale;
using qorvale::testing::PlayerWorldTest;

namespace {

class ViewTest : public PlayerWorldTest {};

// look_delta ignores the time step and is not used up by reading, so the same look is offered
// again at the next update until the test changes it.
class FakePad : public PlayerPad {
 public:
  std::array<double, 2> move_axes() const override { return axes; }
  bool sprint_held() const override { return false; }
  bool jump_held() const override { return jump; }
  double fly_climb() const override { return 0.0; }
  std::array<double, 2> look_delta(double) override { return look; }
  void on_land(double) override {}
  std::array<double, 2> axes{0.0, 0.0};
  std::array<double, 2> look{0.0, 0.0};
  bool jump = false;
};

// force replaces only the need for the pointer to be inside: the third case captures with the
// pointer outside, while the last two fail despite force because the window is not in front or not
// real. Starting the pointer at (10, 10) makes the move to the centre of the 800 x 600 window
// visible.
TEST_F(ViewTest, capture_needs_a_real_window_in_the_foreground) {
  struct Case {
    bool real, front, inside, force, captured;
  };
  for (const Case c : {Case{true, true, true, false, true}, Case{true, true, false, false, false},
                       Case{true, true, false, true, true}, Case{true, false, true, true, false},
                       Case{false, true, true, true, false}}) {
    SCOPED_TRACE(::testing::Message() << c.real << c.front << c.inside << c.force);
    // A capture in an earlier case leaves the cursor hidden and the pointer moved, so the window
    // is reset for each one.
    window = {};
    window.real = c.real;
    window.front = c.front;
    window.inside = c.inside;
    window.pointer_at = {10, 10};
    auto p = make_player();
    p->capture_mouse(c.force);
    EXPECT_EQ(p->mouse_captured, c.captured);
    EXPECT_EQ(window.cursor_hidden, c.captured);
    if (c.captured) {
      EXPECT_EQ(window.pointer_at, (std::array<int, 2>{400, 300}));
    }
  }
}

TEST_F(ViewTest, the_constructor_captures_unless_api_driven) {
  auto peers_ = peers();
  peers_.api_driven = false;
  window.inside = false;  // the first capture is forced
  Player p(peers_, *world, {8.5, 8.5, 1.0});
  EXPECT_TRUE(p.mouse_captured);
  // No update has run yet, so the constructor itself has placed the camera, 1.62 above the feet
  // and pitched 8 degrees down.
  EXPECT_EQ(window.camera_pos, glm::dvec3(8.5, 8.5, 1.0 + 1.62));
  EXPECT_EQ(window.camera_hpr, glm::dvec3(0.0, -8.0, 0.0));
}

TEST_F(ViewTest, mouse_look_turns_only_when_the_pointer_is_recentred_inside_the_window) {
  auto p = make_player();
  p->capture_mouse();
  // 10 pixels right and 5 up from the centre, at 0.09 degrees per pixel, give -0.9 and +0.45.
  // Screen y grows downward, so 295 lies above 300.
  window.pointer_at = {410, 295};
  p->update(0.016);
  EXPECT_NEAR(p->heading, -0.9, 1e-12);       // right turns right
  EXPECT_NEAR(p->pitch, -8.0 + 0.45, 1e-12);  // up looks up
  EXPECT_EQ(window.pointer_at, (std::array<int, 2>{400, 300}));

  window.pointer_at = {450, 300};
  // A pointer that cannot be put back would show the same offset again next frame and keep the
  // view spinning, so such a frame must not turn. The 50 pixels would otherwise add -4.5 degrees;
  // the second update, with the pointer outside, has to drop them too.
  window.can_move = false;
  p->update(0.016);
  window.can_move = true;
  window.inside = false;
  p->update(0.016);
  EXPECT_NEAR(p->heading, -0.9, 1e-12);
}

TEST_F(ViewTest, losing_the_foreground_releases_and_that_frame_does_not_turn) {
  FakePad pad;
  auto peers_ = peers();
  peers_.pad = &pad;
  Player p(peers_, *world, {8.5, 8.5, 1.0});
  p.frozen = false;
  p.capture_mouse();
  pad.look = {5.0, 0.0};
  // Pointer and pad both ask for a turn in the frame that loses the focus, and neither may count.
  window.pointer_at = {420, 300};
  window.front = false;
  p.update(0.016);
  EXPECT_FALSE(p.mouse_captured);
  EXPECT_FALSE(window.cursor_hidden);
  EXPECT_EQ(p.heading, 0.0);
  p.update(0.016);  // free pointer: the pad still turns
  EXPECT_EQ(p.heading, 5.0);
}

TEST_F(ViewTest, a_capture_asked_before_the_window_has_the_focus_is_taken_when_it_gets_it) {
  auto peers_ = peers();
  peers_.api_driven = false;
  window.front = false;  // a window just opened, not yet focused
  Player p(peers_, *world, {8.5, 8.5, 1.0});
  EXPECT_FALSE(p.mouse_captured);
  p.update(0.016);
  EXPECT_FALSE(p.mouse_captured);
  window.front = true;
  window.inside = false;  // the window got the focus with the pointer elsewhere
  // From the centre this is 390 pixels to the left, which would turn the view by 35.1 degrees if
  // the capturing frame also read the offset.
  window.pointer_at = {10, 10};
  p.update(0.016);
  EXPECT_TRUE(p.mouse_captured) << "taken without a click";
  EXPECT_TRUE(window.cursor_hidden);
  EXPECT_EQ(window.pointer_at, (std::array<int, 2>{400, 300}));
  EXPECT_EQ(p.heading, 0.0) << "the jump to the centre turns nothing";

  // Switching away lets the pointer go; coming back takes it again.
  window.front = false;
  p.update(0.016);
  EXPECT_FALSE(p.mouse_captured);
  window.front = true;
  p.update(0.016);
  EXPECT_TRUE(p.mouse_captured);

  // A pointer the player freed (Escape) stays free through focus changes.
  p.release_mouse();
  // An explicit release also drops the remembered wish to capture, whereas the release on lost
  // focus above keeps it.
  window.front = false;
  p.update(0.016);
  window.front = true;
  p.update(0.016);
  EXPECT_FALSE(p.mouse_captured);

  // Started for the live API, nothing is taken.
  peers_.api_driven = true;
  Player api(peers_, *world, {8.5, 8.5, 1.0});
  api.update(0.016);
  EXPECT_FALSE(api.mouse_captured);
}

TEST_F(ViewTest, pitch_stops_at_89_and_heading_is_never_wrapped) {
  FakePad pad;
  auto peers_ = peers();
  peers_.pad = &pad;
  Player p(peers_, *world, {8.5, 8.5, 1.0});
  // Pitch starts at -8, so the first update brings it to -58 and the second, which would reach
  // -108, is held at -89. Heading just adds up: 8 * 90 = 720.
  pad.look = {90.0, -50.0};
  for (int i = 0; i < 8; ++i) p.update(0.016);
  EXPECT_EQ(p.heading, 720.0);
  EXPECT_EQ(p.pitch, -89.0);
}

TEST_F(ViewTest, frozen_turns_the_view_but_not_the_body_and_the_camera_follows_the_eye) {
  FakePad pad;
  auto peers_ = peers();
  peers_.pad = &pad;
  // Starting four units above the floor shows that a frozen body does not fall either, besides
  // ignoring the key and the pad.
  Player p(peers_, *world, {8.5, 8.5, 5.0});
  ASSERT_TRUE(p.frozen);
  pad.look = {10.0, 0.0};
  pad.axes = {1.0, 0.0};
  window.held = {"w"};
  p.update(0.05);
  EXPECT_EQ(p.pos, glm::dvec3(8.5, 8.5, 5.0));
  EXPECT_EQ(p.heading, 10.0);
  EXPECT_EQ(window.camera_pos, glm::dvec3(8.5, 8.5, 5.0 + p.eye_height));
  EXPECT_EQ(window.camera_hpr, glm::dvec3(10.0, -8.0, 0.0));
}

TEST_F(ViewTest, input_lock_silences_keys_and_pad_but_not_the_look) {
  FakePad pad;
  auto peers_ = peers();
  peers_.pad = &pad;
  Player p(peers_, *world, {8.5, 8.5, 1.0});
  p.frozen = false;
  p.input_locked = true;
  window.held = {"w", "space", "lshift", "control"};
  pad.axes = {1.0, 1.0};
  pad.jump = true;
  pad.look = {3.0, 0.0};
  for (int i = 0; i < 30; ++i) p.update(1.0 / 60.0);
  EXPECT_NEAR(p.pos.x, 8.5, 1e-12);
  EXPECT_NEAR(p.pos.y, 8.5, 1e-12);
  EXPECT_LT(p.pos.z, 1.01);
  EXPECT_FALSE(p.is_crouched);
  EXPECT_EQ(p.heading, 90.0);
  p.input_locked = false;
  pad.look = {0.0, 0.0};
  p.update(1.0 / 60.0);
  // Heading is 90 by now and keys and pad push in different directions, so the distance from the
  // start is measured instead of one axis. The keys were held all along and act without a new
  // press.
  EXPECT_GT(std::hypot(p.pos.x - 8.5, p.pos.y - 8.5), 0.02);
}

TEST_F(ViewTest, crouch_eases_the_eye_and_a_step_lags_the_camera) {
  auto p = make_player();
  p->update(1.0 / 60.0);
  window.held = {"control"};
  for (int i = 0; i < 60; ++i) p->update(1.0 / 60.0);
  EXPECT_NEAR(p->eye_height, 1.8 * 1.27 / 1.8, 1e-3);
  // How far the camera trails the eye.
  const auto lag = [&] { return p->pos.z + p->eye_height - window.camera_pos.z; };
  // Easing the eye down into the crouch must not count as lag; only a step up may.
  EXPECT_NEAR(lag(), 0.0, 1e-12);
  // Creeping onto a slab lifts the body at once; the camera keeps the climb as a lag that
  // eases away from that same frame on.
  fill(0, 10, 1, 15, 14, 1, "oak_slab");
  window.held = {"control", "w"};
  const double feet = p->pos.z;
  // Stops in the very frame in which the feet rise, so exactly one frame of easing is in the lag
  // read below.
  for (int i = 0; i < 120 && p->pos.z == feet; ++i) p->update(1.0 / 60.0);
  ASSERT_GT(p->pos.z, feet + 0.4) << "the slab was climbed";
  const double climbed = 1.5 - feet;  // from the feet to the slab's top
  // The lag shrinks by exp(-24 * dt) a frame, the climbing frame included. A climb of 0.5 leaves
  // about 0.335 after one frame and 0.225 after two.
  EXPECT_NEAR(lag(), climbed * std::exp(-24.0 / 60.0), 1e-12);
  p->update(1.0 / 60.0);
  EXPECT_NEAR(lag(), climbed * std::exp(-2 * 24.0 / 60.0), 1e-12);
}

TEST_F(ViewTest, modes_and_fly_settings_flash_their_state) {
  auto p = make_player();
  p->mode = "glide";  // a restored mode that is neither walks
  p->update(1.0 / 60.0);
  EXPECT_TRUE(p->on_ground);
  p->vel = {1.0, 1.0, 1.0};
  // A mode other than fly toggles to fly, so glide goes there first, and the old velocity is
  // cleared on the way.
  p->toggle_mode();
  EXPECT_EQ(p->mode, "fly");
  EXPECT_EQ(p->vel, glm::dvec3(0.0));
  p->toggle_mode();
  EXPECT_EQ(p->mode, "walk");
  // 14 * 1.3 = 18.2, flashed as 18. From 80 and from 3 the step would lead to 104 and 2.3; the
  // speed is held at those limits and the flash still appears.
  p->adjust_fly_speed(1.3);
  EXPECT_NEAR(p->fly_speed, 18.2, 1e-12);
  p->fly_speed = 80.0;
  p->adjust_fly_speed(1.3);
  p->fly_speed = 3.0;
  p->adjust_fly_speed(1.0 / 1.3);
  EXPECT_EQ(p->fly_speed, 3.0);
  p->toggle_fly_directional();
  p->toggle_fly_directional();
  EXPECT_EQ(flashes, (std::vector<std::string>{"FLY mode", "WALK mode", "fly speed 18", "fly speed 80",
                                               "fly speed 3", "fly: directional", "fly: planar"}));
}

TEST_F(ViewTest, directional_flight_follows_the_pitch) {
  auto p = make_player({8.5, 8.5, 40.0});
  p->mode = "fly";
  p->fly_directional = true;
  p->pitch = 30.0;
  // At 14 units a second, 0.05 s covers 0.7, which a pitch of 30 degrees splits into 0.35 of climb
  // and about 0.606 north.
  window.held = {"w"};
  p->update(0.05);
  EXPECT_NEAR(p->pos.z, 40.0 + 14.0 * 0.05 * 0.5, 1e-9);
  EXPECT_NEAR(p->pos.y, 8.5 + 14.0 * 0.05 * std::cos(glm::radians(30.0)), 1e-9);
}

TEST_F(ViewTest, bindings_go_through_the_messenger_and_drop_with_their_owner) {
  engine::Messenger messenger;
  auto peers_ = peers();
  peers_.messenger = &messenger;
  auto p = std::make_unique<Player>(peers_, *world, glm::dvec3(8.5, 8.5, 1.0));
  p->capture_mouse(true);
  messenger.send("escape");
  EXPECT_FALSE(p->mouse_captured);

  // Declared after the player, so it is destroyed first, while the player its bindings act on
  // still exists.
  engine::EventOwner keys;
  bind_player_keys(messenger, keys, *p);
  messenger.send("f");
  EXPECT_EQ(p->mode, "fly");
  messenger.send("shift-h-repeat");
  EXPECT_EQ(p->height_cm, 185);
  messenger.send("alt-h");
  EXPECT_EQ(p->height_cm, 180);

  peers_.selftest = true;
  Player quiet(peers_, *world, {8.5, 8.5, 1.0});
  quiet.capture_mouse(true);
  messenger.send("escape");
  EXPECT_TRUE(quiet.mouse_captured) << "no bindings under the selftest";
}

TEST(EngineWindowTest, places_the_camera_node_and_reads_released_keys_offscreen) {
  engine::Messenger messenger;
  engine::Input offscreen(messenger, false);
  const engine::NodePath camera = engine::make_camera(engine::NodePath(), "cam");
  // With a null SDL window the pointer calls have to answer false, while placing the camera node
  // needs no window.
  EngineWindow win(offscreen, nullptr, camera);
  EXPECT_FALSE(win.is_button_down("w"));
  EXPECT_FALSE(win.is_real_window());
  EXPECT_FALSE(win.move_pointer(1, 1));
  win.place_camera({1.0, 2.0, 3.5}, {90.0, -8.0, 0.0});
  const glm::vec3 at = camera.get_pos();
  EXPECT_FLOAT_EQ(at.x, 1.0f);
  EXPECT_FLOAT_EQ(at.z, 3.5f);
  EXPECT_FLOAT_EQ(camera.get_hpr().x, 90.0f);
}

TEST_F(ViewTest, keys_pressed_on_the_engine_input_drive_the_body_and_the_camera_node) {
  engine::Messenger messenger;
  engine::Input input(messenger, true);  // routes events; no SDL window to warp
  const engine::NodePath camera = engine::make_camera(engine::NodePath(), "cam");
  EngineWindow win(input, nullptr, camera);
  auto peers_ = peers();
  peers_.window = &win;
  Player p(peers_, *world, {8.5, 8.5, 1.0});
  p.frozen = false;
  // No key-up follows, so both keys stay down for all 30 updates, half a second of running.
  for (const SDL_Keycode code : {SDLK_w, SDLK_LSHIFT}) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = code;
    input.handle(e);
  }
  for (int i = 0; i < 30; ++i) p.update(1.0 / 60.0);
  EXPECT_NEAR(p.pos.y, 8.5 + WALK_SPEED * RUN_MULT * 0.5, 1e-6) << "left shift counts as shift";
  EXPECT_TRUE(p.is_running);
  // The node stores floats, so it is compared more loosely than the body's doubles.
  EXPECT_NEAR(camera.get_pos().y, p.pos.y, 1e-4);
  EXPECT_NEAR(camera.get_pos().z, p.pos.z + p.eye_height, 1e-4);
}

}  // namespace
