/*
 * Sends hand-made SDL key and text events through an input object and records which named events
 * come out, while the throwers' prefix and keystroke event are swapped. A prefix goes before key
 * names only; typed text is sent under the thrower's keystroke event, or not at all when that is
 * empty. Rerouting returns the names it replaced, and the caller keeps them to give back later,
 * the latest first when reroutes are nested.
 */
#include "game/app/reroute.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/events.h"
#include "engine/input/input.h"

namespace qorvale {
namespace {

// The window's input without a window: its one thrower turns these SDL events into events.
class RerouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* e : {"f6", "pause-f6", "menukey", "fieldkey"})
      messenger.accept(owner, e, [this, e](const engine::EventArgs& a) {
        // An event with an argument is recorded as "name:argument", so typed text shows both who
        // received it and what was typed.
        heard.push_back(std::string(e) + (a.empty() ? "" : ":" + std::get<std::string>(a.front())));
      });
  }
  void press(SDL_Keycode code) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = code;
    input.handle(e);
    e.type = SDL_KEYUP;
    input.handle(e);
  }
  void type(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event starts zeroed and the copy stops one byte short, so the text stays terminated.
    std::strncpy(e.text.text, text, sizeof(e.text.text) - 1);
    input.handle(e);
  }
  engine::Messenger messenger;
  engine::EventOwner owner;
  // The input uses the messenger, which is therefore declared before it and destroyed after it.
  engine::Input input{messenger, true};
  std::vector<std::string> heard;
};

TEST_F(RerouteTest, a_prefix_silences_the_plain_bindings_until_it_is_cleared) {
  ASSERT_EQ(input.button_throwers().size(), 1u);
  press(SDLK_F6);
  set_thrower_prefix(input.button_throwers(), "pause-");
  press(SDLK_F6);
  set_thrower_prefix(input.button_throwers(), "");
  press(SDLK_F6);
  EXPECT_EQ(heard, (std::vector<std::string>{"f6", "pause-f6", "f6"}));
}

TEST_F(RerouteTest, keystroke_events_are_taken_and_given_back_and_never_prefixed) {
  type("a");  // no keystroke event yet: nothing is sent
  const auto none = reroute_keystrokes(input.button_throwers(), "fieldkey");
  EXPECT_EQ(none, std::vector<std::string>{""});
  set_thrower_prefix(input.button_throwers(), "pause-");
  type("b");
  const auto field = reroute_keystrokes(input.button_throwers(), "menukey");
  EXPECT_EQ(field, std::vector<std::string>{"fieldkey"});
  type("c");
  give_back_keystrokes(input.button_throwers(), field);
  type("d");
  give_back_keystrokes(input.button_throwers(), none);
  type("e");
  // "a" and "e" are missing because the keystroke event was empty at both ends; "d" shows the
  // field's name restored after the menu's.
  EXPECT_EQ(heard, (std::vector<std::string>{"fieldkey:b", "menukey:c", "fieldkey:d"}));
  // A thrower with nothing remembered for it gets the empty event.
  reroute_keystrokes(input.button_throwers(), "menukey");
  give_back_keystrokes(input.button_throwers(), {});
  EXPECT_EQ(input.button_throwers().front()->keystroke_event(), "");
}

TEST(Reroute, offscreen_there_are_no_throwers_and_nothing_happens) {
  engine::Messenger messenger;
  engine::Input input(messenger, false);
  set_thrower_prefix(input.button_throwers(), "pause-");
  EXPECT_TRUE(reroute_keystrokes(input.button_throwers(), "menukey").empty());
  // A remembered name without a thrower to take it is ignored.
  give_back_keystrokes(input.button_throwers(), {"x"});
  EXPECT_TRUE(input.button_throwers().empty());
}

}  // namespace
}  // namespace qorvale
