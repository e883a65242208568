// The whole game offscreen with a virtual pad on SDL's virtual joystick: the left stick walks
// the player forward, A jumps and Y toggles flying, the pause menu open or not.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "engine/core/config_pages.h"
#include "game/app/app.h"
#include "game/app/args.h"
#include "game/player/gamepad.h"
#include "game/player/player.h"
#include "game/ui/worldmenu.h"
#include "game/world/config.h"
#include "tests/game/app/app_folders.h"
#include "tests/support/console_capture.h"
#include "tests/support/virtual_pad.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

TEST(GamepadAppTest, stick_walks_forward_and_a_jumps) {
  // The process id keeps runs going on at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("qorvale_pad_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  testing_support::install_test_folders(dir);
  engine::config_pages().load_page("padtest",
                                   "window-type offscreen\nwin-size 96 54\nsync-video 0\n"
                                   "audio-library-name null\ngl-version 3 2\ntext-default-font " +
                                       (ASSETS / "fonts" / "DejaVuSans.ttf").string());
  // ARGS is shared by the whole process, so it is reset before this test sets its own values.
  ARGS = Args{};
  ARGS.world = "padtest";
  ARGS.new_world = true;
  ARGS.seed = 1234;
  ARGS.offscreen = true;
  ARGS.no_music = true;
  ARGS.no_shadows = true;
  VIEW_DISTANCE = 4;
  testsupport::ConsoleCapture console;
  testing_support::LeanRendering lean_rendering;
  {
    // The block destroys the application before its folder is deleted.
    Qorvale app;
    ASSERT_NE(app.gamepad, nullptr);
    for (int i = 0; i < 3000 && app.player->frozen; ++i) app.step();
    ASSERT_FALSE(app.player->frozen) << "the loading gate never opened";
    // The pad is plugged in while the game is already running, so the loop below steps frames
    // until the game notices it.
    testsupport::VirtualPad vpad("Xbox 360 Controller", 0x045e, 0x028e);
    ASSERT_TRUE(vpad.attached()) << SDL_GetError();
    for (int i = 0; i < 200 && !app.gamepad->cm->is_connected; ++i) app.step();
    ASSERT_TRUE(app.gamepad->cm->is_connected);
    for (int i = 0; i < 30; ++i) app.step();  // settle on the ground
    Player& p = *app.player;
    ASSERT_TRUE(p.on_ground);
    const glm::dvec3 start = p.pos;
    const double h = p.heading * M_PI / 180.0;
    // SDL's vertical stick axis is negative upwards, so this is a full push forward.
    vpad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    for (int i = 0; i < 30; ++i) app.step();
    vpad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    const glm::dvec3 moved = p.pos - start;
    // Forward is (-sin h, cos h): +y at heading 0 and -x at heading 90. The dot product counts
    // only the distance walked that way, whatever heading the player started with.
    EXPECT_GT(moved.x * -std::sin(h) + moved.y * std::cos(h), 0.3) << moved.x << " " << moved.y;
    vpad.button(SDL_CONTROLLER_BUTTON_A, true);
    double top = p.pos.z;
    const double ground = p.pos.z;
    for (int i = 0; i < 20; ++i) {
      app.step();
      // The highest point is kept, since the player may have landed again by the twentieth frame.
      top = std::max(top, p.pos.z);
    }
    vpad.button(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_GT(top - ground, 0.3);

    // Y flies and walks again, also with the pause menu holding the keyboard: the pad is
    // polled, never rerouted.
    const auto press_y = [&] {
      // Frames must run with the button down and again with it up, because a polled pad shows a
      // change only when a frame reads it.
      vpad.button(SDL_CONTROLLER_BUTTON_Y, true);
      for (int i = 0; i < 3; ++i) app.step();
      vpad.button(SDL_CONTROLLER_BUTTON_Y, false);
      for (int i = 0; i < 3; ++i) app.step();
    };
    press_y();
    EXPECT_EQ(p.mode, "fly");
    app._on_menu_key();
    ASSERT_NE(app.worldmenu, nullptr);
    // The first press left the player flying, so this one has to bring back walking.
    press_y();
    EXPECT_EQ(p.mode, "walk") << "Y while the pause menu is open";
    app.user_exit();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qorvale
