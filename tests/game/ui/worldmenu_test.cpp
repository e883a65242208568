/*
 * Drives the world menu with SDL key, text and click events and checks its public state together
 * with what its callbacks recorded. A test usually writes world folders under a temporary
 * directory, calls open() for a boot or paused menu, sends keys, and reads mode, selection and
 * labels. World launches and factory resets are deferred, so wait() has to run before launches or
 * resets is compared. The flags accept and api_attached are read when a callback runs, so a test
 * can steer the answers the menu gets.
 */
#include "game/ui/worldmenu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "game/app/reroute.h"
#include "game/ui/textfield.h"
#include "game/worldgen/archetype.h"
#include "tests/game/ui/ui_desk.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

// The two hints differ only in their last item: Esc quits at boot, while F1 or Esc goes back to
// the game when paused.
const char* const BOOT_HINT =
    "arrows select    Enter launch    R factory reset    Shift+F1 credits    Esc quit";
const char* const PAUSE_HINT =
    "arrows select    Enter launch    R factory reset    Shift+F1 credits    F1 / Esc back to game";
const char* const BLOCKED = "world switching is disabled while the AI Build API is attached";

// The arguments of one launch call. The defaulted comparison lets a test match a whole vector of
// launches at once, and the optionals keep "no seed given" distinct from a seed of 0.
struct Launch {
  std::string name;
  bool new_world;
  std::optional<long long> seed;
  std::optional<std::string> archetype;
  bool operator==(const Launch&) const = default;
};

// The menu on a window's input with a stand-in application that records what it is asked.
// Keys go in as SDL events, so the pause menu hears them through the "pause-" prefix and typed
// text arrives through the keystroke reroute.
class WorldMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test name and process id keep tests that run in parallel out of each other's folders.
    saves =
        fs::temp_directory_path() /
        ("qorvale_worldmenu_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same id would add worlds to the list.
    fs::remove_all(saves);
    fs::create_directories(saves);
  }
  void TearDown() override {
    // The menu goes first, while everything its callbacks capture is still alive. The recorders
    // and counters are declared after it, so plain member destruction would end them before the
    // menu.
    menu.reset();
    fs::remove_all(saves);
  }
  // Worlds "w0" (newest) to "w<n-1>", each with a seed of 100 + i.
  void make_worlds(int n) {
    // Read once, so the files are exactly one minute apart and their order cannot depend on how
    // fast the loop runs.
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < n; ++i) {
      const fs::path dir = saves / ("w" + std::to_string(i));
      fs::create_directories(dir);
      // The temporary stream closes at the end of this statement. The time must be set after that,
      // because a later flush would stamp the file with the current time again.
      std::ofstream(dir / "meta.json") << "{\"seed\": " << 100 + i << "}";
      fs::last_write_time(dir / "meta.json",
                          std::chrono::file_clock::from_sys(now - std::chrono::minutes(i)));
    }
  }
  // Builds a boot menu, or a paused one when given the name of the open world. The new menu is
  // constructed before the assignment destroys the previous one, and a reference from an earlier
  // open() dangles from then on.
  WorldMenu& open(std::optional<std::string> pause_of = std::nullopt) {
    WorldMenuPeers p;
    p.gui = &desk.gui;
    p.aspect2d = desk.aspect2d;
    p.tasks = &desk.tasks;
    p.messenger = &desk.messenger;
    p.saves = saves;
    // The event names returned here are what the menu later hands to give_back_keystrokes, so
    // keystroke_event() shows whether typing is on ("menukey") or off ("").
    p.reroute_keystrokes = [this](const std::string& e) {
      return reroute_keystrokes(desk.input.button_throwers(), e);
    };
    p.give_back_keystrokes = [this](const std::vector<std::string>& old) {
      give_back_keystrokes(desk.input.button_throwers(), old);
    };
    p.menu_reset = [this](const std::string& name, std::optional<long long> seed) {
      resets.emplace_back(name, seed);
      return accept;
    };
    p.user_exit = [this] { ++exits; };
    p.apiserver = [this] { return api_attached; };
    p.toggle_credits = [this] { ++credit_toggles; };
    // Unlike the listed worlds' 100 + i and the recipe's 1234, so a checked seed shows which
    // source it came from.
    p.world_seed = [] { return std::optional<long long>(777); };
    p.closed = [this] { ++closed; };
    std::function<void()> resume;
    // Clears the "pause-" prefix that an earlier paused menu in the same test may have left.
    set_thrower_prefix(desk.input.button_throwers(), "");
    if (pause_of) {
      // Set before the menu is built, so it is already in force when the constructor runs.
      set_thrower_prefix(desk.input.button_throwers(), "pause-");
      resume = [this] {
        ++resumes;
        set_thrower_prefix(desk.input.button_throwers(), "");
      };
    }
    menu = std::make_unique<WorldMenu>(
        std::move(p),
        [this](const std::string& name, bool new_world, std::optional<long long> seed,
               std::optional<std::string> archetype) {
          // Recorded before the answer is given, so a refused launch is counted too.
          launches.push_back({name, new_world, seed, archetype});
          return accept;
        },
        pause_of, resume);
    return *menu;
  }

 public:
  // A key as a keyboard sends it: the press, the character a printable key types, the release.
  void key(SDL_Keycode code) {
    desk.key(true, code);
    // Return, Tab, Esc and Backspace lie below space, and SDL gives arrows and function keys codes
    // far above Delete, so none of them types a character. SDLK_r is 114 and types "r". Shift is
    // not applied.
    if (code >= SDLK_SPACE && code < SDLK_DELETE) type(std::string(1, char(code)).c_str());
    desk.key(false, code);
  }
  // Characters that arrive without a press of their own, as an input method sends them.
  void type(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
      // Zeroed, so the single byte written below is already a terminated string. This suits ASCII
      // only, as a multi-byte character would be split over several events.
      SDL_Event e{};
      e.type = SDL_TEXTINPUT;
      e.text.text[0] = *c;
      desk.input.handle(e);
    }
  }
  // Text typed key by key.
  void keyboard(const char* text) {
    // SDL key codes equal the ASCII codes for lower-case letters and digits. Capitals have no key
    // code of their own, so text containing them goes through type().
    for (const char* c = text; *c != '\0'; ++c) key(SDL_Keycode(*c));
  }
  // Long enough for the deferred launch or reset.
  void wait() {
    // Three frames of 0.04 s make 0.12 s. The clock ticks before the tasks run, so each frame's
    // tasks see the new time.
    for (int i = 0; i < 3; ++i) {
      desk.now += 0.04;
      desk.clock.tick();
      desk.tasks.run_frame();
    }
  }
  bool shows(const std::string& widget_name) const {
    // Rows can hold empty widgets, which are skipped before their name is asked for.
    for (const engine::Widget& w : menu->rows)
      if (!w.is_empty() && w.name() == widget_name) return true;
    return false;
  }
  std::string keystroke_event() const { return desk.input.button_throwers().front()->keystroke_event(); }

  // Declared before the menu and therefore destroyed after it, since the menu's peers point into
  // the desk.
  testing::Desk desk;
  fs::path saves;
  std::unique_ptr<WorldMenu> menu;
  // The answer of both the launch and the reset callback; false plays an application that refuses.
  bool accept = true;
  bool api_attached = false;
  std::vector<Launch> launches;
  std::vector<std::pair<std::string, std::optional<long long>>> resets;
  int exits = 0, resumes = 0, closed = 0, credit_toggles = 0;
};

TEST_F(WorldMenuTest, a_first_boot_offers_only_new_world_and_enter_opens_its_form) {
  WorldMenu& m = open();
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(m.entries[0].kind, "new");
  EXPECT_EQ(m.sel, 0);
  EXPECT_EQ(m.hint.text(), BOOT_HINT);
  key(SDLK_RETURN);
  EXPECT_EQ(m.mode, "name");
  EXPECT_EQ(m.active, m.field.get());
  EXPECT_EQ(keystroke_event(), "menukey");
  EXPECT_EQ(m.hint.text(), "Enter create    Tab seed    click WORLD to change type    Esc back");
  // The first Esc only leaves the form, so the exit count must still be 0 before the second one.
  key(SDLK_ESCAPE);
  EXPECT_EQ(m.mode, "list");
  EXPECT_EQ(keystroke_event(), "") << "typing off gives the keystroke event back";
  EXPECT_EQ(exits, 0);
  key(SDLK_ESCAPE);
  EXPECT_EQ(exits, 1) << "Esc at the boot list quits";
}

TEST_F(WorldMenuTest, the_window_of_world_rows_follows_the_selection) {
  make_worlds(10);
  WorldMenu& m = open();
  ASSERT_EQ(m.entries.size(), 12u);  // CONTINUE, ten worlds, NEW WORLD
  EXPECT_EQ(m.entries.front().kind, "continue");
  EXPECT_EQ(m.worlds.front().name, "w0");
  EXPECT_TRUE(shows("more_below"));
  EXPECT_FALSE(shows("more_above"));
  // Row 0 is CONTINUE, so seven steps reach w6, the last of the seven worlds visible at scroll 0.
  // One more step selects w7 and moves the window to w1 through w7.
  for (int i = 0; i < 7; ++i) key(SDLK_DOWN);
  EXPECT_EQ(m.sel, 7);  // the seventh world row
  EXPECT_EQ(m.scroll, 0);
  key(SDLK_DOWN);
  EXPECT_EQ(m.scroll, 1);
  EXPECT_TRUE(shows("more_above"));
  // Eight steps from row 8 end on CONTINUE. Passing w0 on the way pulls the window back to the
  // top.
  for (int i = 0; i < 8; ++i) key(SDLK_UP);
  EXPECT_EQ(m.sel, 0);
  EXPECT_EQ(m.scroll, 0) << "the window starts at a world above it";
  key(SDLK_UP);
  EXPECT_EQ(m.entries[static_cast<std::size_t>(m.sel)].kind, "new")
      << "up from CONTINUE wraps to the last row";
  // From NEW WORLD up to w9. Seven rows that end at w9 start at w3, hence a scroll of 3.
  key(SDLK_UP);
  EXPECT_EQ(m.scroll, 3) << "the window ends at a world below it";
}

TEST_F(WorldMenuTest, boot_continue_loads_the_newest_world_after_its_loading_line) {
  make_worlds(2);
  WorldMenu& m = open();
  key(SDLK_RETURN);
  EXPECT_EQ(m.loading.text(), "loading w0 ...");
  EXPECT_TRUE(launches.empty()) << "the launch waits for the loading line to be drawn";
  key(SDLK_RETURN);  // no key is bound while it is pending
  wait();
  EXPECT_EQ(launches, (std::vector<Launch>{{"w0", false, std::nullopt, std::nullopt}}));
  EXPECT_EQ(closed, 1);
}

TEST_F(WorldMenuTest, clicking_a_row_selects_it_and_acts_as_enter) {
  make_worlds(2);
  WorldMenu& m = open();
  ASSERT_EQ(m.entries[2].kind, "world");
  desk.click(m.rows[2].node(), 0.0f, 0.0f);  // rows are drawn in entry order: w1
  EXPECT_EQ(m.sel, 2);
  // No Return was sent: the click alone started the launch.
  wait();
  EXPECT_EQ(launches, (std::vector<Launch>{{"w1", false, std::nullopt, std::nullopt}}));
}

TEST_F(WorldMenuTest, new_world_form_creates_with_seed_and_type_or_loads_an_existing_name) {
  make_worlds(1);
  struct Case {
    const char* name;
    const char* seed;
    bool click_type;
    Launch launched;
    const char* loading;
  };
  const std::vector<std::string> types = names();
  // One click on the type button must have a second type to move to.
  ASSERT_GE(types.size(), 2u);
  // The first case covers cleaning: the space in the name becomes an underscore and the spaces
  // around the seed are dropped. An empty seed is passed on as no seed.
  const Case cases[] = {
      {"My World", " 42 ", false, {"My_World", true, 42, types[0]}, "creating My_World (seed 42) ..."},
      {"blank", "", true, {"blank", true, std::nullopt, types[1]}, "creating blank ..."},
      // An existing name loads that world: its seed and type stay its own.
      {"w0", "99", true, {"w0", false, std::nullopt, std::nullopt}, "loading w0 ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launches.clear();
    WorldMenu& m = open();
    key(SDLK_DOWN);
    key(SDLK_DOWN);  // NEW WORLD
    key(SDLK_RETURN);
    ASSERT_EQ(m.mode, "name");
    type(c.name);
    key(SDLK_TAB);
    EXPECT_EQ(m.active, m.seed_field.get());
    type(c.seed);
    if (c.click_type) desk.click(m.type_button.node(), 0.3f, 0.0f);
    EXPECT_EQ(m.archetype_name(), types[c.click_type ? 1 : 0]);
    key(SDLK_RETURN);
    EXPECT_EQ(m.loading.text(), c.loading);
    wait();
    EXPECT_EQ(launches, std::vector<Launch>{c.launched});
  }
}

TEST_F(WorldMenuTest, a_name_that_cleans_to_nothing_is_refused) {
  WorldMenu& m = open();
  key(SDLK_RETURN);
  type(" .. ");
  key(SDLK_RETURN);
  EXPECT_EQ(m.status.text(), "name the world first");
  EXPECT_EQ(m.mode, "name");
  // Gives a wrongly scheduled launch the time to show up before the list is checked.
  wait();
  EXPECT_TRUE(launches.empty());
}

TEST_F(WorldMenuTest, editing_keys_and_typing_reach_the_active_field_only) {
  WorldMenu& m = open();
  key(SDLK_RETURN);
  type("abc");
  // The caret moves between b and c, Backspace removes the b, and X goes in at the same place:
  // "abc", "ac", "aXc".
  key(SDLK_LEFT);
  key(SDLK_BACKSPACE);
  type("X");
  EXPECT_EQ(m.field->get_text(), "aXc");
  EXPECT_EQ(m.seed_field->get_text(), "");
  // Only the field typed into shows a caret.
  EXPECT_TRUE(m.seed_field->caret.is_hidden());
  key(SDLK_TAB);
  EXPECT_TRUE(m.field->caret.is_hidden());
  EXPECT_TRUE(m.seed_field->focused());
  type("7");
  EXPECT_EQ(m.seed_field->get_text(), "7");
}

TEST_F(WorldMenuTest, paused_the_open_world_only_resumes) {
  make_worlds(3);
  struct Case {
    const char* how;
    // The actions reach the fixture through a base-class reference, through which C++ lets a
    // derived test use public members only. That is why key() and type() are public.
    std::function<void(WorldMenuTest&)> act;
  };
  const Case cases[] = {
      {"CONTINUE", [](WorldMenuTest& t) { t.key(SDLK_RETURN); }},
      {"its row",
       [](WorldMenuTest& t) {
         t.key(SDLK_DOWN);
         t.key(SDLK_DOWN);  // w1
         t.key(SDLK_RETURN);
       }},
      {"its name in the form",
       [](WorldMenuTest& t) {
         for (int i = 0; i < 4; ++i) t.key(SDLK_DOWN);  // NEW WORLD
         t.key(SDLK_RETURN);
         t.type("w1");
         t.key(SDLK_RETURN);
       }},
      {"Esc", [](WorldMenuTest& t) { t.key(SDLK_ESCAPE); }},
      {"F1", [](WorldMenuTest& t) { t.key(SDLK_F1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // The counters belong to the fixture and outlive each menu, so every case starts them from
    // zero.
    resumes = closed = 0;
    WorldMenu& m = open("w1");
    EXPECT_EQ(m.prefix, "pause-");
    EXPECT_EQ(m.entries.back().kind, "quit");
    EXPECT_EQ(m.hint.text(), PAUSE_HINT);
    c.act(*this);
    wait();
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(keystroke_event(), "");
  }
}

TEST_F(WorldMenuTest, paused_another_world_loads_after_saving_the_open_one) {
  make_worlds(3);
  WorldMenu& m = open("w1");
  key(SDLK_DOWN);
  key(SDLK_RETURN);  // w0
  EXPECT_EQ(m.loading.text(), "saving w1  /  loading w0 ...");
  wait();
  EXPECT_EQ(launches, (std::vector<Launch>{{"w0", false, std::nullopt, std::nullopt}}));
  EXPECT_EQ(resumes, 0);
}

TEST_F(WorldMenuTest, with_the_live_api_attached_switching_is_blocked_but_continue_resumes) {
  make_worlds(3);
  api_attached = true;
  WorldMenu& m = open("w1");
  key(SDLK_DOWN);
  key(SDLK_RETURN);  // w0
  EXPECT_EQ(m.status.text(), BLOCKED);
  // Cleared so that the next check cannot pass on the message left by the previous key.
  m.status.set_text("");
  key(SDLK_r);
  EXPECT_EQ(m.status.text(), BLOCKED);
  EXPECT_EQ(m.mode, "list");
  m.status.set_text("");
  for (int i = 0; i < 3; ++i) key(SDLK_UP);  // CONTINUE, QUIT GAME, NEW WORLD
  ASSERT_EQ(m.entries[static_cast<std::size_t>(m.sel)].kind, "new");
  key(SDLK_RETURN);
  EXPECT_EQ(m.status.text(), BLOCKED);
  EXPECT_EQ(m.mode, "list");
  wait();
  EXPECT_TRUE(launches.empty());
  // CONTINUE is selected directly. Resuming is not deferred, so the count is checked without
  // wait().
  m.sel = 0;
  key(SDLK_RETURN);
  EXPECT_EQ(resumes, 1);
}

TEST_F(WorldMenuTest, a_reset_needs_the_exact_name_and_passes_the_recorded_seed) {
  make_worlds(2);
  WorldMenu& m = open();
  key(SDLK_DOWN);
  key(SDLK_DOWN);  // w1
  key(SDLK_r);
  ASSERT_EQ(m.mode, "reset");
  EXPECT_EQ(m.reset_heading.text(), "FACTORY RESET  -  w1");
  EXPECT_EQ(m.reset_description.text(), "fresh terrain, seed 101");
  EXPECT_EQ(m.hint.text(), "Enter reset    Esc back");
  // Case matters in the confirmation, whereas the spaces around "  w1 " further down are ignored.
  type("W1");
  key(SDLK_RETURN);
  EXPECT_EQ(m.status.text(), "type 'w1' exactly to confirm");
  EXPECT_EQ(m.mode, "reset");
  // A refused name stays in the field, and new text would be added to it.
  m.reset_field->set_text("");
  type("  w1 ");
  key(SDLK_RETURN);
  EXPECT_EQ(m.loading.text(), "factory reset w1  -  fresh terrain ...");
  wait();
  EXPECT_EQ(resets, (std::vector<std::pair<std::string, std::optional<long long>>>{{"w1", 101}}));
  EXPECT_EQ(closed, 1);
}

// The R that opens the form is pressed on the keyboard like every letter after it, so its
// character follows it; it must not land in the confirmation field, at boot or paused.
TEST_F(WorldMenuTest, the_r_that_opens_the_reset_form_is_not_typed_into_it) {
  make_worlds(2);
  for (const std::optional<std::string>& pause_of :
       {std::optional<std::string>(), std::optional<std::string>("w0")}) {
    SCOPED_TRACE(pause_of ? "paused" : "at boot");
    // Both passes reset w0, the newest world at boot and the open one when paused, so the same
    // expected entry serves both.
    resets.clear();
    WorldMenu& m = open(pause_of);
    key(SDLK_r);  // on CONTINUE: the newest world, or the open one
    ASSERT_EQ(m.mode, "reset");
    EXPECT_EQ(m.reset_field->get_text(), "");
    keyboard("w0");
    EXPECT_EQ(m.reset_field->get_text(), "w0");
    key(SDLK_RETURN);
    // A stray first letter would make the field "rw0", and the menu would ask for the exact name
    // instead of resetting.
    EXPECT_EQ(m.status.text(), "");
    wait();
    EXPECT_EQ(resets, (std::vector<std::pair<std::string, std::optional<long long>>>{{"w0", 100}}));
    // Ends this menu before the next pass changes the prefix and builds another, so two menus
    // never listen at once.
    menu.reset();
  }
}

TEST_F(WorldMenuTest, reset_targets_and_their_seeds) {
  make_worlds(1);
  {
    WorldMenu& m = open("monastery");  // the open world, not in the list, a showcase with its recipe
    key(SDLK_r);                       // on CONTINUE
    EXPECT_EQ(m.reset_target, "monastery");
    EXPECT_EQ(m.reset_seed, 1234) << "the recipe's seed, not the open world's 777";
    EXPECT_EQ(m.reset_description.text(), "terrain (seed 1234) + terrain claim + 7 committed build jobs");
    // Inside the form F1 goes back to the list; it does not resume the game.
    key(SDLK_F1);
    EXPECT_EQ(m.mode, "list");
    key(SDLK_DOWN);
    key(SDLK_DOWN);  // NEW WORLD
    key(SDLK_r);
    EXPECT_EQ(m.mode, "list") << "R on a row without a world does nothing";
  }
  {
    // A world folder without meta.json is still listed, but it has no recorded seed to reuse.
    fs::create_directories(saves / "seedless" / "chunks");
    WorldMenu& m = open();
    // Finds the row by name instead of assuming where this world sorts.
    for (std::size_t i = 0; i < m.entries.size(); ++i)
      if (m.entries[i].kind == "world" &&
          m.worlds[static_cast<std::size_t>(m.entries[i].world)].name == "seedless")
        m.sel = static_cast<int>(i);
    key(SDLK_r);
    EXPECT_EQ(m.reset_target, "seedless");
    EXPECT_EQ(m.reset_seed, std::nullopt);
    EXPECT_EQ(m.reset_description.text(), "fresh terrain, seed random");
  }
}

TEST_F(WorldMenuTest, a_refused_launch_returns_to_a_working_list) {
  make_worlds(2);
  accept = false;
  WorldMenu& m = open();
  // Past CONTINUE, w0 and w1.
  for (int i = 0; i < 3; ++i) key(SDLK_DOWN);  // NEW WORLD
  key(SDLK_RETURN);
  type("w1");
  key(SDLK_RETURN);
  wait();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(m.mode, "list");
  EXPECT_EQ(
      m.status.text(),
      "'w1' is held by an offline build or photo tour - let it finish (or delete its LOCK.json if dead)");
  EXPECT_EQ(m.hint.text(), BOOT_HINT);
  EXPECT_TRUE(m.loading.is_empty());
  EXPECT_EQ(keystroke_event(), "");
  EXPECT_EQ(closed, 0);
  // A refusal has to restore everything the pending launch took away: the hint, the keystroke
  // event and the key bindings. Arrows, R and Enter are each tried in turn.
  const int before = m.sel;
  key(SDLK_DOWN);
  EXPECT_NE(m.sel, before) << "arrows work again";
  m.sel = 1;  // w0
  key(SDLK_r);
  EXPECT_EQ(m.mode, "reset") << "R works again";
  key(SDLK_ESCAPE);
  // Esc left w0 selected, so Enter asks for a second launch, which is refused and recorded as
  // well.
  key(SDLK_RETURN);
  wait();
  EXPECT_EQ(launches.size(), 2u) << "Enter works again";
}

TEST_F(WorldMenuTest, a_refused_reset_returns_to_the_list) {
  make_worlds(1);
  accept = false;
  WorldMenu& m = open();
  key(SDLK_r);  // CONTINUE: the newest world
  keyboard("w0");
  key(SDLK_RETURN);
  wait();
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(m.mode, "list");
  EXPECT_EQ(
      m.status.text(),
      "'w0' is held by an offline build or photo tour - let it finish (or delete its LOCK.json if dead)");
}

TEST_F(WorldMenuTest, shift_f1_toggles_the_credits_outside_the_forms) {
  WorldMenu& m = open();
  // Sent through the desk because key() would release Shift at once; it has to stay down while F1
  // is pressed.
  desk.key(true, SDLK_LSHIFT);
  key(SDLK_F1);
  desk.key(false, SDLK_LSHIFT);
  EXPECT_EQ(credit_toggles, 1);
  key(SDLK_RETURN);
  ASSERT_EQ(m.mode, "name");
  desk.key(true, SDLK_LSHIFT);
  key(SDLK_F1);
  desk.key(false, SDLK_LSHIFT);
  EXPECT_EQ(credit_toggles, 1);
}

TEST_F(WorldMenuTest, quit_game_and_destroy) {
  WorldMenu& m = open("w1");
  // With no worlds on disk the rows are CONTINUE, NEW WORLD and QUIT GAME.
  key(SDLK_UP);  // wraps to QUIT GAME
  ASSERT_EQ(m.entries[static_cast<std::size_t>(m.sel)].kind, "quit");
  key(SDLK_RETURN);
  EXPECT_EQ(exits, 1);
  m.destroy();
  EXPECT_TRUE(m.screen.is_empty());
  EXPECT_EQ(closed, 1);
  // With a binding left behind, this Return would act on the QUIT GAME row again and raise the
  // count to 2.
  key(SDLK_RETURN);
  EXPECT_EQ(exits, 1) << "no binding outlives the menu";
}

}  // namespace
}  // namespace qorvale
