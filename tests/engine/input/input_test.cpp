/*
 * Feeds scripted input to an Input and checks which named events come out of the messenger and
 * what the polled state says. A script is a list of Steps, which sdl_event() turns into SDL
 * events; they go straight into Input::handle() or, in the EventQueue tests, through SDL's own
 * queue and poll_frame(). Handlers registered by Recorder::listen() append what they hear to one
 * list, which is compared with the expected names in order. Polled state depends on frames, so
 * begin_frame() has to come before a frame's events. An Input built with false runs offscreen and
 * sends no events.
 */
#include "engine/input/input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/events.h"

namespace {

using engine::EventArgs;
using engine::EventOwner;
using engine::Input;
using engine::Messenger;

// One scripted input step: an SDL event to feed, or a thrower setting to change.
struct Step {
  // The kinds up to text become SDL events; for prefix and keystroke, play() changes the button
  // thrower and feeds no event.
  enum Kind { key_down, key_up, key_repeat, mouse_down, mouse_up, wheel, text, prefix, keystroke } kind;
  int code = 0;            // SDL key code or mouse button
  std::string value = {};  // text, prefix or keystroke event name
};

// The event carries just the fields that its kind needs; the rest is zero. In particular
// keysym.mod is empty, so a name such as shift-h must come from the Shift press fed earlier and
// not from the key event itself.
SDL_Event sdl_event(const Step& s) {
  SDL_Event e{};
  switch (s.kind) {
    case Step::key_down:
    case Step::key_repeat:
    case Step::key_up:
      e.type = s.kind == Step::key_up ? SDL_KEYUP : SDL_KEYDOWN;
      e.key.keysym.sym = s.code;
      // SDL reports auto-repeat as another SDL_KEYDOWN with this flag set, so the flag alone tells
      // a repeat from a press.
      e.key.repeat = s.kind == Step::key_repeat ? 1 : 0;
      break;
    case Step::mouse_down:
    case Step::mouse_up:
      e.type = s.kind == Step::mouse_down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.button = static_cast<Uint8>(s.code);
      break;
    case Step::wheel:
      e.type = SDL_MOUSEWHEEL;
      e.wheel.y = s.code;
      break;
    case Step::text:
      e.type = SDL_TEXTINPUT;
      SDL_strlcpy(e.text.text, s.value.c_str(), sizeof e.text.text);
      break;
    default:
      break;
  }
  return e;
}

// Records every event name (and a keystroke's character) that a script produces.
struct Recorder {
  Messenger messenger;
  EventOwner owner;
  Input input{messenger, true};
  std::vector<std::string> sent;

  // Only the names given here are recorded: an event without a handler leaves no trace, so an
  // unwanted event shows up only if its name is listed.
  void listen(const std::vector<std::string>& names) {
    for (const auto& n : names) {
      // n is captured by copy because the handler runs after the loop has ended. The handler also
      // keeps a pointer to the Recorder, which must therefore stay where it is.
      messenger.accept(owner, n, [this, n](const EventArgs& args) {
        // A keystroke event carries its character as the first argument, so menukey with the
        // character a is recorded as menukey:a; an event without arguments is recorded by its
        // name.
        sent.push_back(args.empty() ? n : n + ":" + std::get<std::string>(args[0]));
      });
    }
  }
  void play(const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      if (s.kind == Step::prefix) {
        input.button_throwers().at(0)->set_prefix(s.value);
      } else if (s.kind == Step::keystroke) {
        input.button_throwers().at(0)->set_keystroke_event(s.value);
      } else {
        input.handle(sdl_event(s));
      }
    }
  }
};

// Includes names that no case expects, such as shift-shift and control-control, so that a modifier
// wrongly prefixed to itself would be recorded and fail the comparison. Other names are left out:
// pause-shift and pause-control-mouse1 are absent, which is why the prefix cases do not expect
// them.
const std::vector<std::string> ALL_NAMES = {"shift",
                                            "shift-up",
                                            "h",
                                            "h-up",
                                            "shift-h",
                                            "shift-h-up",
                                            "shift-h-repeat",
                                            "h-repeat",
                                            "shift-arrow_left-repeat",
                                            "control",
                                            "control-up",
                                            "control-mouse1",
                                            "control-mouse1-up",
                                            "mouse1",
                                            "mouse1-up",
                                            "mouse3",
                                            "mouse3-up",
                                            "pause-f6",
                                            "f6",
                                            "pause-shift-h",
                                            "pause-h",
                                            "menukey",
                                            "fieldkey",
                                            "wheel_up",
                                            "wheel_down",
                                            "control-wheel_up",
                                            "enter",
                                            "=",
                                            "[",
                                            "alt-t",
                                            "shift-control-t",
                                            "alt",
                                            "alt-up",
                                            "pause-control",
                                            "pause-mouse1-up",
                                            "pause-control-mouse1-up",
                                            "pause-menukey",
                                            "page_up",
                                            "f12",
                                            "backspace-repeat",
                                            "shift-shift",
                                            "control-control"};

struct Case {
  const char* what;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

TEST(Input, synthetic_events_become_event_names) {
  using S = Step;
  // A wheel step of -2 gives one wheel_down, not two. Pressing the right Shift with the left one
  // held is plain shift, and letting go of the left one sends shift-up although the right is still
  // down. Text is split by UTF-8 character, not by byte, so the three bytes 61 c3 a9 give two
  // events.
  const std::vector<Case> cases = {
      {"plain press and release", {{S::key_down, SDLK_h}, {S::key_up, SDLK_h}}, {"h", "h-up"}},
      {"shift-held press, repeat and release; the modifier itself is plain",
       {{S::key_down, SDLK_LSHIFT},
        {S::key_down, SDLK_h},
        {S::key_repeat, SDLK_h},
        {S::key_up, SDLK_h},
        {S::key_down, SDLK_RSHIFT},
        {S::key_up, SDLK_LSHIFT}},
       {"shift", "shift-h", "shift-h-repeat", "shift-h-up", "shift", "shift-up"}},
      {"repeat of a named key with shift",
       {{S::key_down, SDLK_LSHIFT}, {S::key_repeat, SDLK_LEFT}},
       {"shift", "shift-arrow_left-repeat"}},
      {"plain repeat", {{S::key_repeat, SDLK_BACKSPACE}}, {"backspace-repeat"}},
      {"two modifiers",
       {{S::key_down, SDLK_LCTRL}, {S::key_down, SDLK_LSHIFT}, {S::key_down, SDLK_t}},
       {"control", "shift", "shift-control-t"}},
      {"mouse release with a modifier held also comes plain",
       {{S::key_down, SDLK_LCTRL}, {S::mouse_down, SDL_BUTTON_LEFT}, {S::mouse_up, SDL_BUTTON_LEFT}},
       {"control", "control-mouse1", "control-mouse1-up", "mouse1-up"}},
      {"mouse release without a modifier comes once",
       {{S::mouse_down, SDL_BUTTON_RIGHT}, {S::mouse_up, SDL_BUTTON_RIGHT}},
       {"mouse3", "mouse3-up"}},
      {"wheel",
       {{S::wheel, 1}, {S::wheel, -2}, {S::key_down, SDLK_LCTRL}, {S::wheel, 1}},
       {"wheel_up", "wheel_down", "control", "control-wheel_up"}},
      {"named keys",
       {{S::key_down, SDLK_RETURN},
        {S::key_down, SDLK_EQUALS},
        {S::key_down, SDLK_LEFTBRACKET},
        {S::key_down, SDLK_PAGEUP},
        {S::key_down, SDLK_F12}},
       {"enter", "=", "[", "page_up", "f12"}},
      {"prefix set and cleared",
       {{S::prefix, 0, "pause-"},
        {S::key_down, SDLK_F6},
        {S::key_down, SDLK_LSHIFT},
        {S::key_down, SDLK_h},
        {S::key_up, SDLK_LSHIFT},
        {S::prefix, 0, ""},
        {S::key_down, SDLK_F6}},
       {"pause-f6", "pause-shift-h", "f6"}},
      {"prefix on both forms of a mouse release",
       {{S::prefix, 0, "pause-"},
        {S::key_down, SDLK_LCTRL},
        {S::mouse_down, SDL_BUTTON_LEFT},
        {S::mouse_up, SDL_BUTTON_LEFT}},
       {"pause-control", "pause-control-mouse1-up", "pause-mouse1-up"}},
      {"no keystroke event until one is named", {{S::text, 0, "a"}}, {}},
      {"keystrokes per character, renamed, never prefixed",
       {{S::keystroke, 0, "menukey"},
        {S::prefix, 0, "pause-"},
        {S::text, 0, "a\xc3\xa9"},
        {S::keystroke, 0, "fieldkey"},
        {S::text, 0, "\xe2\x80\x94"}},
       {"menukey:a", "menukey:\xc3\xa9", "fieldkey:\xe2\x80\x94"}},
  };
  for (const auto& c : cases) {
    // A new Recorder for each case, so that held modifiers, a prefix or a keystroke event do not
    // carry over.
    Recorder r;
    r.listen(ALL_NAMES);
    r.play(c.steps);
    EXPECT_EQ(r.sent, c.expected) << c.what;
  }
}

TEST(Input, prefix_set_inside_a_handler_applies_from_the_next_event) {
  Recorder r;
  r.listen({"control", "control-mouse1-up", "mouse1-up", "pause-mouse1-up", "pause-h", "h"});
  // Takes the place of the handler that listen() gave this owner and name; the expected list has
  // the event once.
  r.messenger.accept(r.owner, "control-mouse1-up", [&] {
    r.sent.push_back("control-mouse1-up");
    r.input.button_throwers()[0]->set_prefix("pause-");
  });
  // The release of the left button goes out under two names. The handler of the first sets the
  // prefix, yet the second still comes as mouse1-up, because one SDL event keeps the prefix it
  // started with. Control is released before h is pressed, so that press is pause-h and not a
  // chord.
  r.play({{Step::key_down, SDLK_LCTRL},
          {Step::mouse_down, SDL_BUTTON_LEFT},
          {Step::mouse_up, SDL_BUTTON_LEFT},
          {Step::key_up, SDLK_LCTRL},
          {Step::key_down, SDLK_h}});
  EXPECT_EQ(r.sent, (std::vector<std::string>{"control", "control-mouse1-up", "mouse1-up", "pause-h"}));
}

// SDL sends a key's press, then its character, then its release. A handler of the press that
// opens a field (or closes one) changes the keystroke event in between; the character is the
// press's, not the field's, while the next key's character is the field's. A press that types
// nothing (Enter, arrows, Control chords) claims no character.
TEST(Input, a_character_reaches_only_the_keystroke_event_its_key_was_pressed_under) {
  struct Typed {
    const char* what;
    const char* before;  // the keystroke event when the script starts
    const char* after;   // what the "r" press sets it to
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  using S = Step;
  // In the hand-over case r is pressed under fieldkey and its handler switches to menukey, so the
  // character r goes to neither; b is pressed under menukey, so its text gives menukey:b. In the
  // auto-repeat case the repeat does not run the opener's handler and counts as a press made under
  // the new event.
  const std::vector<Typed> cases = {
      {"the opening press's own character is dropped, the next one typed",
       "",
       "menukey",
       {{S::key_down, SDLK_r},
        {S::text, 0, "r"},
        {S::key_up, SDLK_r},
        {S::key_down, SDLK_a},
        {S::text, 0, "a"}},
       {"menukey:a"}},
      {"two presses in one batch: only the first belongs to the opener",
       "",
       "menukey",
       {{S::key_down, SDLK_r}, {S::text, 0, "r"}, {S::key_down, SDLK_r}, {S::text, 0, "r"}},
       {"menukey:r"}},
      {"an auto-repeat of the held opener types into the open field",
       "",
       "menukey",
       {{S::key_down, SDLK_r}, {S::text, 0, "r"}, {S::key_repeat, SDLK_r}, {S::text, 0, "r"}},
       {"menukey:r"}},
      {"the press that hands the keyboard to another owner keeps its character from both",
       "fieldkey",
       "menukey",
       {{S::key_down, SDLK_r}, {S::text, 0, "r"}, {S::key_down, SDLK_b}, {S::text, 0, "b"}},
       {"menukey:b"}},
      {"a key the game has no name for still types into the field it did not open",
       "menukey",
       "menukey",
       {{S::key_down, 0xfc /* a layout's letter */}, {S::text, 0, "\xc3\xbc"}},
       {"menukey:\xc3\xbc"}},
      {"a press that types nothing (Enter) opens a field: the next text is the field's",
       "",
       "menukey",
       {{S::key_down, SDLK_RETURN}, {S::text, 0, "a"}},
       {"menukey:a"}},
      {"text that no press announced (an input method) is delivered",
       "menukey",
       "menukey",
       {{S::text, 0, "x"}},
       {"menukey:x"}},
  };
  for (const Typed& c : cases) {
    Recorder r;
    r.listen({"menukey", "fieldkey"});
    engine::ButtonThrower& thrower = *r.input.button_throwers().at(0);
    thrower.set_keystroke_event(c.before);
    // Enter has an opener too, for the case where the opening press produces no text. Other keys
    // have none, so their presses leave the keystroke event alone.
    for (const char* opener : {"r", "enter"})
      r.messenger.accept(r.owner, opener, [&] { thrower.set_keystroke_event(c.after); });
    r.play(c.steps);
    EXPECT_EQ(r.sent, c.expected) << c.what;
  }
}

TEST(Input, polled_state_follows_presses_and_sides_of_modifiers) {
  Recorder r;
  // There is no begin_frame() yet, so these presses and the releases below belong to one frame.
  // Left Shift reads down under both its general name and its sided one.
  r.play({{Step::key_down, SDLK_w}, {Step::key_down, SDLK_LSHIFT}, {Step::mouse_down, SDL_BUTTON_LEFT}});
  EXPECT_TRUE(r.input.is_button_down("w"));
  EXPECT_TRUE(r.input.is_button_down("shift"));
  EXPECT_TRUE(r.input.is_button_down("lshift"));
  EXPECT_FALSE(r.input.is_button_down("rshift"));
  EXPECT_TRUE(r.input.is_button_down("mouse1"));
  EXPECT_FALSE(r.input.is_button_down("s"));
  r.play({{Step::key_up, SDLK_w}, {Step::key_up, SDLK_LSHIFT}, {Step::mouse_up, SDL_BUTTON_LEFT}});
  // A key pressed in this frame reads down until it ends, so a tap shorter than a frame
  // counts; a mouse button reads as its events say (its release waits for the next frame).
  EXPECT_TRUE(r.input.is_button_down("w"));
  EXPECT_FALSE(r.input.is_button_down("mouse1"));
  r.input.begin_frame();
  EXPECT_FALSE(r.input.is_button_down("w"));
  EXPECT_FALSE(r.input.is_button_down("shift"));
  EXPECT_FALSE(r.input.is_button_down("mouse1"));
  // A key held over from an earlier frame reads up at once when let go.
  r.play({{Step::key_down, SDLK_s}});
  r.input.begin_frame();
  r.play({{Step::key_up, SDLK_s}});
  EXPECT_FALSE(r.input.is_button_down("s"));
}

TEST(Input, a_modifier_tapped_earlier_in_the_frame_does_not_prefix_later_presses) {
  Recorder r;
  r.listen({"shift", "shift-up", "n", "shift-n"});
  // A key pressed in this frame can poll as down after its release, so event names must not be
  // built from the polled state: n has to come plain here.
  r.play({{Step::key_down, SDLK_LSHIFT}, {Step::key_up, SDLK_LSHIFT}, {Step::key_down, SDLK_n}});
  EXPECT_EQ(r.sent, (std::vector<std::string>{"shift", "shift-up", "n"}));
}

// SDL's own event queue, emptied before and after, for the frame-by-frame tests.
class EventQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }
  void push(const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      SDL_Event e = sdl_event(s);
      // SDL_PushEvent() copies the event, so a local is enough. It returns 1 when the event was
      // queued, 0 when a filter dropped it and a negative number on error.
      ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
  }
  // One frame as the application runs it: what the handlers heard, and what the frame's
  // tasks would poll afterwards.
  struct Frame {
    std::vector<std::string> heard;
    bool mouse1_down, mouse3_down, space_down;
  };
  Frame frame(Recorder& r) {
    r.sent.clear();
    // This comes first: it ends the hold on keys tapped in the last frame, and presses dispatched
    // after it count as this frame's.
    r.input.begin_frame();
    // poll_frame() decides how many queued events to hand out; what it keeps back is dispatched by
    // a later call.
    r.input.poll_frame([&](const SDL_Event& e) { r.input.handle(e); });
    return {r.sent, r.input.is_button_down("mouse1"), r.input.is_button_down("mouse3"),
            r.input.is_button_down("space")};
  }
};

TEST_F(EventQueue, every_click_is_held_through_a_frame_of_its_own_however_quick) {
  using S = Step;
  Recorder r;
  r.listen({"mouse1", "mouse1-up", "mouse3", "mouse3-up", "space", "space-up", "h"});
  // Everything below arrives while one slow frame draws: two left clicks, a right click, a tap
  // of the space bar and a key press.
  push({{S::mouse_down, SDL_BUTTON_LEFT},
        {S::mouse_up, SDL_BUTTON_LEFT},
        {S::mouse_down, SDL_BUTTON_LEFT},
        {S::mouse_up, SDL_BUTTON_LEFT},
        {S::mouse_down, SDL_BUTTON_RIGHT},
        {S::mouse_up, SDL_BUTTON_RIGHT},
        {S::key_down, SDLK_SPACE},
        {S::key_up, SDLK_SPACE},
        {S::key_down, SDLK_h}});
  // The nine events are spread over four frames. A frame stops before a mouse release whose press
  // it has just dispatched: frame 1 takes one event, frame 2 the release and the second press,
  // frame 3 that press's release and the right press, frame 4 the remaining four.
  const Frame f1 = frame(r);
  EXPECT_EQ(f1.heard, std::vector<std::string>{"mouse1"});
  EXPECT_TRUE(f1.mouse1_down);
  const Frame f2 = frame(r);
  EXPECT_EQ(f2.heard, (std::vector<std::string>{"mouse1-up", "mouse1"})) << "the second click, a frame later";
  EXPECT_TRUE(f2.mouse1_down);
  const Frame f3 = frame(r);
  EXPECT_EQ(f3.heard, (std::vector<std::string>{"mouse1-up", "mouse3"}));
  EXPECT_FALSE(f3.mouse1_down);
  EXPECT_TRUE(f3.mouse3_down);
  // Keys are not held back: typing keeps its pace. The tapped space bar still polls as down.
  const Frame f4 = frame(r);
  EXPECT_EQ(f4.heard, (std::vector<std::string>{"mouse3-up", "space", "space-up", "h"}));
  EXPECT_FALSE(f4.mouse3_down);
  EXPECT_TRUE(f4.space_down);
  const Frame f5 = frame(r);
  EXPECT_TRUE(f5.heard.empty());
  EXPECT_FALSE(f5.space_down);
}

TEST_F(EventQueue, a_release_of_a_press_from_an_earlier_frame_is_not_held_back) {
  using S = Step;
  Recorder r;
  r.listen({"mouse1", "mouse1-up", "h"});
  push({{S::mouse_down, SDL_BUTTON_LEFT}});
  EXPECT_EQ(frame(r).heard, std::vector<std::string>{"mouse1"});
  push({{S::mouse_up, SDL_BUTTON_LEFT}, {S::key_down, SDLK_h}});
  // The press went out in the previous frame, so its release passes and does not hold up h behind
  // it.
  EXPECT_EQ(frame(r).heard, (std::vector<std::string>{"mouse1-up", "h"}));
}

TEST_F(EventQueue, offscreen_the_queue_drains_in_one_frame) {
  using S = Step;
  Messenger messenger;
  Input input(messenger, false);
  push({{S::mouse_down, SDL_BUTTON_LEFT}, {S::mouse_up, SDL_BUTTON_LEFT}, {S::key_down, SDLK_h}});
  // Counted in the callback because an offscreen Input sends no events that could be recorded. A
  // click that would be split over two frames with a window goes through in one.
  int dispatched = 0;
  input.begin_frame();
  input.poll_frame([&](const SDL_Event& e) {
    ++dispatched;
    input.handle(e);
  });
  EXPECT_EQ(dispatched, 3);
}

TEST(Input, focus_loss_releases_held_buttons) {
  Recorder r;
  r.listen({"mouse1-up", "w-up"});
  r.play({{Step::key_down, SDLK_w}, {Step::mouse_down, SDL_BUTTON_LEFT}});
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  r.input.handle(e);
  // Reads up at once, although w was pressed in this same frame and an ordinary release would keep
  // it down until the next.
  EXPECT_FALSE(r.input.is_button_down("w"));
  // The mouse button is released before the key, although the key was pressed first.
  EXPECT_EQ(r.sent, (std::vector<std::string>{"mouse1-up", "w-up"}));
}

TEST(Input, pointer_position_in_pixels_and_render2d_units) {
  Recorder r;
  r.input.set_window_size(800, 600);
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 600;
  e.motion.y = 150;
  e.motion.xrel = 7;
  e.motion.yrel = -3;
  r.input.handle(e);
  r.input.handle(e);
  const auto* w = r.input.mouse_watcher();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->has_mouse());
  EXPECT_EQ(w->pointer_pixels(), glm::ivec2(600, 150));
  // x maps to 2 * 600 / 800 - 1 = 0.5. y is flipped, so that up is positive: 1 - 2 * 150 / 600 =
  // 0.5.
  EXPECT_FLOAT_EQ(w->mouse().x, 0.5f);
  EXPECT_FLOAT_EQ(w->mouse().y, 0.5f);
  r.input.begin_frame();  // the frame's motion becomes readable at the next frame start
  // The two identical motions add up: 2 * 7 = 14 and 2 * -3 = -6, in pixels and with SDL's
  // downward y.
  EXPECT_EQ(w->pointer_delta(), glm::vec2(14.0f, -6.0f));
  r.input.begin_frame();
  EXPECT_EQ(w->pointer_delta(), glm::vec2(0.0f));
}

TEST(Input, offscreen_has_no_throwers_no_watcher_and_refuses_the_pointer) {
  Messenger messenger;
  EventOwner owner;
  int got = 0;
  messenger.accept(owner, "h", [&] { ++got; });
  Input input(messenger, false);
  Step s{Step::key_down, SDLK_h};
  input.handle(sdl_event(s));
  // The handler is registered, but without a thrower nothing turns the key press into an event.
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(input.button_throwers().empty());
  EXPECT_EQ(input.mouse_watcher(), nullptr);
  EXPECT_FALSE(input.is_button_down("h"));
  EXPECT_FALSE(input.move_pointer(10, 10));
  EXPECT_FALSE(input.set_cursor_hidden(true));
  EXPECT_FALSE(input.has_focus());
}

}  // namespace
