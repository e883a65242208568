/*
 * Checks how a typed name becomes a file stem, and how the screencap dialog borrows the keyboard
 * and pointer and hands them back on every tested way out. The fixture joins a ScreencapTool to a
 * Desk with real input throwers, while the other peers are lambdas that read or write the
 * fixture's fields. A test calls capture, which takes the picture at once, then types and presses
 * keys through the Desk and looks at the flashes, the flags and the folder. Typing has to wait for
 * a clock tick after capture, because the dialog ignores characters from the frame it opened in.
 */
#include "game/film/screencap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/input/input.h"
#include "game/app/reroute.h"
#include "game/ui/textfield.h"
#include "tests/game/ui/ui_desk.h"
#include "util/fs.h"
#include "util/image.h"

namespace qorvale {
namespace {

TEST(Sanitize, cleans_names_into_safe_stems) {
  struct Case {
    const char* name;
    const char* stem;
  };
  // A run of forbidden characters becomes one underscore and so does a run of blanks, but
  // neighbouring runs are not merged. Dots and underscores are stripped from the ends before a
  // device name gets its leading underscore, or "_CON" would lose it again. One ".png" is removed,
  // in either case. The invalid byte is written as a separate literal because "bad" would
  // otherwise be read as more hex digits.
  const Case cases[] = {
      {"  My Shot.PNG ", "My_Shot"},
      {"a<>b", "a_b"},
      {"..hello..", "hello"},
      {"CON", "_CON"},
      {"lpt9", "_lpt9"},
      {"nul", "_nul"},
      {"com0", "com0"},
      {"con.txt", "con.txt"},
      {"", ""},
      {"   ", ""},
      {"__hidden__", "hidden"},
      {"a:b|c?d*e\"f/g\\h", "a_b_c_d_e_f_g_h"},
      {"tab\there", "tab_here"},
      {"two   blanks", "two_blanks"},
      {"a \t b", "a___b"},  // the tab is a control character, replaced before the blanks
      {"shot.png.png", "shot.png"},
      {"caf\xc3\xa9 au lait", "caf\xc3\xa9_au_lait"},
      {"\xff"
       "bad",
       "\xef\xbf\xbd"
       "bad"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize(c.name, "caps"), c.stem) << "'" << c.name << "'";
}

TEST(Sanitize, the_stem_leaves_room_in_the_whole_path) {
  // Longer than any of the limits below, so the limit alone decides the length.
  const std::string long_name(300, 'x');
  struct Case {
    std::size_t dir_length;
    std::size_t stem_length;
  };
  // The stem gets min(255, 259 - dir - 1) - 9 characters, never fewer than none.
  const Case cases[] = {{4, 245}, {200, 49}, {249, 0}, {300, 0}};
  for (const Case& c : cases) {
    // No such directory exists; only the length of its path counts.
    const std::filesystem::path dir(std::string(c.dir_length, 'd'));
    EXPECT_EQ(sanitize(long_name, dir).size(), c.stem_length) << "directory of " << c.dir_length;
  }
}

namespace fs = std::filesystem;

// The dialog on a window's input, with the game's global keys bound beside it as world start
// binds them, so a test can tell which of the two heard a key.
class ScreencapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name and the process id keep parallel runs out of each other's folders.
    folder =
        fs::temp_directory_path() /
        ("qorvale_screencap_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_" + std::to_string(::getpid())) /
        "screencaps";
    fs::remove_all(folder.parent_path());
    // Only the parent is made. The screencaps folder is left missing so that a save has to create
    // it.
    fs::create_directories(folder.parent_path());
    frame = util::Image(4, 2, 4);
    // Only the row y = 1 is marked, so a picture saved upside down would show.
    for (int x = 0; x < 4; ++x) frame->set(x, 1, 0, 200);
    for (const char* k : {"c", "control-c", "q", "t", "b", "w", "space", "mouse1"})
      desk.messenger.accept(globals, k, [this, k = std::string(k)] { heard.push_back(k); });
    // An event name of the fixture's own, so a test can see the old value come back after the
    // dialog has replaced it.
    for (engine::ButtonThrower* t : desk.input.button_throwers()) t->set_keystroke_event("typed");
  }
  void TearDown() override {
    // The tool goes first, while the desk and folder its peers refer to are still there.
    tool.reset();
    fs::remove_all(folder.parent_path());
  }

  ScreencapPeers peers() {
    ScreencapPeers p;
    p.gui = &desk.gui;
    p.tasks = &desk.tasks;
    p.aspect2d = desk.aspect2d;
    p.messenger = &desk.messenger;
    p.folder = folder;
    // Returns a copy of the optional, so later changes to the fixture's frame do not touch a
    // picture already taken. An empty one stands for a failed grab.
    p.grab = [this] { return frame; };
    // Constant, so two unnamed saves are bound to collide.
    p.stamp = [] { return std::string("cap_20260102_030405"); };
    p.set_key_prefix = [this](const std::string& prefix) {
      set_thrower_prefix(desk.input.button_throwers(), prefix);
    };
    // Hands back the throwers' earlier event names, which the tool must keep and pass to
    // give_back_keystrokes when it closes.
    p.reroute_keystrokes = [this](const std::string& e) {
      return reroute_keystrokes(desk.input.button_throwers(), e);
    };
    p.give_back_keystrokes = [this](const std::vector<std::string>& old) {
      give_back_keystrokes(desk.input.button_throwers(), old);
    };
    p.close_picker = [this] { picker_open = false; };
    p.flash = [this](const std::string& t) { flashes.push_back(t); };
    p.release_buttons = [this] { ++releases; };
    p.lock_input = [this](bool on) { locked = on; };
    p.release_mouse = [this] { mouse_free = true; };
    p.capture_mouse = [this] { mouse_free = false; };
    return p;
  }
  ScreencapTool& make() {
    // The new tool is built before the assignment frees an old one, so a test that must not have
    // both alive resets the pointer first.
    tool = std::make_unique<ScreencapTool>(peers());
    return *tool;
  }
  void key(SDL_Keycode code, SDL_Keycode modifier = SDLK_UNKNOWN) {
    // The modifier goes down first and comes up last, so the key arrives as a combination such as
    // "control-c".
    if (modifier != SDLK_UNKNOWN) desk.key(true, modifier);
    desk.key(true, code);
    desk.key(false, code);
    if (modifier != SDLK_UNKNOWN) desk.key(false, modifier);
  }
  // Typed in a later frame than the dialog's opening.
  void type_later(const char* text) {
    desk.clock.tick();
    type(text);
  }
  void type(const char* text) {
    // One event per byte, which is right for ASCII text only. The zeroed event supplies the
    // terminator after the character.
    for (const char* c = text; *c != '\0'; ++c) {
      SDL_Event e{};
      e.type = SDL_TEXTINPUT;
      e.text.text[0] = *c;
      desk.input.handle(e);
    }
  }
  // The first thrower speaks for all of them, since prefixes and events are set on the whole list.
  std::string prefix() const { return desk.input.button_throwers().front()->prefix(); }
  std::string keystroke() const { return desk.input.button_throwers().front()->keystroke_event(); }

  // Declared before the tool and so destroyed after it; the tool's peers hold pointers into the
  // desk.
  testing::Desk desk;
  engine::EventOwner globals;
  std::vector<std::string> heard, flashes;
  fs::path folder;
  std::optional<util::Image> frame;
  std::unique_ptr<ScreencapTool> tool;
  // The picker starts open so that closing it can be noticed.
  bool picker_open = true, locked = false, mouse_free = false;
  int releases = 0;
};

TEST_F(ScreencapTest, c_opens_the_dialog_which_takes_the_keyboard_until_escape) {
  make();
  key(SDLK_c);
  ASSERT_EQ(heard, std::vector<std::string>{"c"});
  // The handler bound to "c" only records the press, so the test opens the dialog itself.
  tool->capture();
  ASSERT_TRUE(tool->visible);
  EXPECT_FALSE(picker_open);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(mouse_free);
  EXPECT_EQ(releases, 1);
  // With the prefix, a press of W goes out as "screencap-w", which the plain global bindings do
  // not match.
  EXPECT_EQ(prefix(), "screencap-");
  EXPECT_EQ(keystroke(), "fieldkey");
  EXPECT_FALSE(tool->frame().is_hidden());

  type("c");  // the opening press's own character, in the same frame
  EXPECT_EQ(tool->field()->get_text(), "");
  desk.clock.tick();

  heard.clear();
  // Key events without text: they must not reach the game, and they put no letters in the field
  // either.
  for (SDL_Keycode k : {SDLK_w, SDLK_SPACE, SDLK_q, SDLK_t, SDLK_b, SDLK_c}) key(k);
  key(SDLK_c, SDLK_LCTRL);
  type("cat");
  // The call to front runs only when the check has failed, and then the list is not empty.
  EXPECT_TRUE(heard.empty()) << heard.front();
  EXPECT_EQ(tool->field()->get_text(), "cat") << "C types its letter";
  ASSERT_FALSE(flashes.empty());
  // Both outcomes are accepted because a test machine may have no clipboard.
  EXPECT_TRUE(flashes.back() == "name copied" || flashes.back() == "clipboard unavailable") << flashes.back();
  // From "cat": backspace leaves "ca", Home moves to the front, and the "a" typed there gives
  // "aca".
  key(SDLK_BACKSPACE);
  key(SDLK_HOME);
  type("a");
  EXPECT_EQ(tool->field()->get_text(), "aca");

  key(SDLK_ESCAPE);
  EXPECT_FALSE(tool->visible);
  EXPECT_EQ(flashes.back(), "screencap discarded");
  EXPECT_EQ(prefix(), "");
  EXPECT_EQ(keystroke(), "typed") << "the remembered keystroke event comes back";
  EXPECT_FALSE(locked);
  EXPECT_FALSE(mouse_free) << "closing gives the game its pointer back";
  EXPECT_TRUE(tool->frame().is_hidden());
  EXPECT_TRUE(fs::is_empty(folder.parent_path())) << "nothing was saved";
  key(SDLK_c);
  EXPECT_EQ(heard, std::vector<std::string>{"c"});
}

TEST_F(ScreencapTest, saving_takes_the_next_free_name_and_writes_the_frame_taken_at_c) {
  make();
  fs::create_directories(folder);
  // With the plain name and "_2" both taken, the search has to go on to "_3".
  std::ofstream(folder / "shot.png") << "old";
  std::ofstream(folder / "shot_2.png") << "old";
  tool->capture();
  frame->set(0, 0, 0, 99);  // what the window shows later never reaches the picture
  type_later(" shot.png ");
  key(SDLK_RETURN);
  EXPECT_FALSE(tool->visible);
  EXPECT_EQ(flashes.back(), "saved screencaps/shot_3.png");
  EXPECT_EQ(util::read_text(folder / "shot.png"), "old");
  EXPECT_EQ(util::read_text(folder / "shot_2.png"), "old");
  const util::Image saved = util::png_load(folder / "shot_3.png");
  EXPECT_EQ(saved.width(), 4);
  // Still 0 and not the 99 written after the capture.
  EXPECT_EQ(saved.at(0, 0, 0), 0u);
  EXPECT_EQ(saved.at(2, 1, 0), 200u);

  // An empty name, or one that cleans to nothing, takes the timestamp; twice in a second the
  // second gets "_2".
  for (const char* name : {"", "..."}) {
    tool->capture();
    type_later(name);
    key(SDLK_RETURN);
  }
  EXPECT_EQ(flashes[flashes.size() - 2], "saved screencaps/cap_20260102_030405.png");
  EXPECT_EQ(flashes.back(), "saved screencaps/cap_20260102_030405_2.png");
  EXPECT_TRUE(fs::exists(folder / "cap_20260102_030405_2.png"));
}

TEST_F(ScreencapTest, the_buttons_save_and_cancel) {
  make();
  tool->capture();
  type_later("clicked");
  desk.gui.update();
  desk.click(tool->save_button().node(), 0.0f, 0.02f);
  EXPECT_FALSE(tool->visible);
  // The folder did not exist before this click, so the save has made it.
  EXPECT_TRUE(fs::exists(folder / "clicked.png"));
  tool->capture();
  desk.gui.update();
  desk.click(tool->cancel_button().node(), 0.0f, 0.02f);
  EXPECT_FALSE(tool->visible);
  EXPECT_EQ(flashes.back(), "screencap discarded");
}

TEST_F(ScreencapTest, failures_are_flashes) {
  make();
  frame.reset();
  tool->capture();
  // A failed grab stops before anything is borrowed, so prefix and lock are as they were.
  EXPECT_FALSE(tool->visible);
  EXPECT_EQ(flashes.back(), "screencap failed (no framebuffer)");
  EXPECT_EQ(prefix(), "");
  EXPECT_FALSE(locked);

  frame = util::Image(2, 2, 3);
  // The temporary stream closes at the end of this statement, leaving a plain file where the save
  // needs a directory.
  std::ofstream(folder) << "a file where the folder goes";
  tool->capture();
  type_later("x");
  key(SDLK_RETURN);
  EXPECT_EQ(flashes.back(), "screencap write FAILED");
  // A failed write closes the dialog like a good one, and the name typed is not offered again.
  EXPECT_FALSE(tool->visible);
  EXPECT_EQ(prefix(), "");
}

TEST_F(ScreencapTest, a_destroyed_dialog_hears_nothing_and_the_next_one_takes_over) {
  make();
  tool->capture();
  type_later("ab");
  tool->destroy();
  EXPECT_FALSE(tool->visible);
  EXPECT_FALSE(mouse_free) << "destroy captures the pointer again";
  EXPECT_EQ(prefix(), "");
  tool.reset();
  flashes.clear();
  // The key reroute of a later dialog reaches only that one.
  set_thrower_prefix(desk.input.button_throwers(), "screencap-");
  key(SDLK_ESCAPE);
  type("z");
  EXPECT_TRUE(flashes.empty());
  set_thrower_prefix(desk.input.button_throwers(), "");

  make();
  tool->capture();
  type_later("next");
  key(SDLK_ESCAPE);
  // Exactly one entry: a leftover handler would have added a second.
  EXPECT_EQ(flashes, std::vector<std::string>{"screencap discarded"});
}

}  // namespace
}  // namespace qorvale
