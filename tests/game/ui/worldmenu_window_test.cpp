// The world menu in a real X window, keys pressed on the X server by xdotool as a person
// presses them: the R that opens the factory-reset form arrives with its own character, which
// must not land in the confirmation field. A window test: tools/test.sh runs it under
// xvfb-run; without a display or xdotool it is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/app/reroute.h"
#include "game/ui/textfield.h"
#include "game/ui/worldmenu.h"
#include "tests/support/gui_window.h"
#include "tests/support/shell.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

void xdotool(const std::string& args) { std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }

TEST(WorldMenuWindow, the_r_pressed_to_open_the_reset_form_is_not_typed_into_it) {
  if (std::getenv("DISPLAY") == nullptr || !testsupport::have_program("xdotool"))
    GTEST_SKIP() << "needs an X display and xdotool";
  const std::string title = "qorvale menu check " + std::to_string(::getpid());
  testsupport::GuiWindow w(title);
  if (!w.real()) GTEST_SKIP() << "no real window (the offscreen driver)";
  engine::Input& input = w.input;
  const auto frames_until = [&](const std::function<bool()>& done, double seconds = 10.0) {
    return w.frames_until(done, seconds);
  };

  const fs::path saves = fs::temp_directory_path() / ("qorvale_menu_window_" + std::to_string(::getpid()));
  fs::remove_all(saves);
  fs::create_directories(saves / "w0");
  std::ofstream(saves / "w0" / "meta.json") << "{\"seed\": 100}";
  std::vector<std::pair<std::string, std::optional<long long>>> resets;
  WorldMenuPeers p;
  p.gui = &w.gui;
  p.aspect2d = w.scene.aspect2d;
  p.tasks = &w.tasks;
  p.messenger = &w.messenger;
  p.saves = saves;
  p.reroute_keystrokes = [&](const std::string& e) { return reroute_keystrokes(input.button_throwers(), e); };
  p.give_back_keystrokes = [&](const std::vector<std::string>& old) {
    give_back_keystrokes(input.button_throwers(), old);
  };
  p.menu_reset = [&](const std::string& name, std::optional<long long> seed) {
    resets.emplace_back(name, seed);
    return true;
  };
  WorldMenu menu(std::move(p), [](const std::string&, bool, std::optional<long long>,
                                  std::optional<std::string>) { return true; });

  // No window manager gives the focus: take it.
  std::string id;
  ASSERT_TRUE(frames_until([&] {
    id = testsupport::run_command("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
    return !id.empty();
  })) << "the window never showed";
  id = id.substr(0, id.find('\n'));
  xdotool("windowfocus --sync " + id);
  ASSERT_TRUE(frames_until([&] { return input.has_focus(); })) << "no keyboard focus";

  xdotool("key --window " + id + " r");  // on CONTINUE: the newest world, w0
  ASSERT_TRUE(frames_until([&] { return menu.mode == "reset"; })) << "R did not open the form";
  frames_until([] { return false; }, 0.5);  // the press's character, should it come late
  EXPECT_EQ(menu.reset_field->get_text(), "");
  xdotool("type --window " + id + " w0");
  ASSERT_TRUE(frames_until([&] { return menu.reset_field->get_text().size() >= 2; }));
  EXPECT_EQ(menu.reset_field->get_text(), "w0");
  xdotool("key --window " + id + " Return");
  EXPECT_TRUE(frames_until([&] { return !resets.empty(); })) << menu.status.text();
  EXPECT_EQ(resets, (std::vector<std::pair<std::string, std::optional<long long>>>{{"w0", 100}}));
  fs::remove_all(saves);
}

}  // namespace
}  // namespace qorvale
