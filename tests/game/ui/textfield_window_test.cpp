// A text field in a real X window copying to and pasting from another program (xclip): the
// path a player's Ctrl+C and Ctrl+V take. A window test: tools/test.sh runs it under
// xvfb-run; without a display it is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "engine/gui/clipboard.h"
#include "game/ui/textfield.h"
#include "tests/support/gui_window.h"
#include "tests/support/shell.h"

namespace qorvale {
namespace {

TEST(TextFieldWindow, copy_and_paste_round_trip_through_x_and_a_long_paste_is_taken_whole) {
  if (std::getenv("DISPLAY") == nullptr || !testsupport::have_program("xclip"))
    GTEST_SKIP() << "needs an X display with xclip";
  testsupport::GuiWindow w("qorvale field check");
  if (!w.real()) GTEST_SKIP() << "no real window (the offscreen driver)";
  TextField field(w.gui, w.tasks, w.scene.aspect2d, {-0.8f, 0.0f}, 1.6f);
  const auto frames_until = [&](const std::function<bool()>& done, double seconds = 10.0) {
    return w.frames_until(done, seconds);
  };

  const std::string text = "h\xc3\xa9llo w\xc3\xb6rld \xf0\x9f\x98\x80";
  field.set_text(text);
  EXPECT_EQ(field.copy(), text);
  auto read = std::async(std::launch::async,
                         [] { return testsupport::run_command("xclip -o -selection clipboard"); });
  ASSERT_TRUE(
      frames_until([&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(read.get(), text);

  // 100,000 characters with a tab and line breaks, offered by another program.
  std::string offered;
  for (int i = 0; i < 100000; ++i) offered += static_cast<char>('a' + i % 26);
  offered.insert(500, "\t");
  offered.insert(70000, "\r\n");
  offered += "\n";
  auto owner = std::async(std::launch::async, [&] {
    return testsupport::run_command("xclip -i -selection clipboard -quiet -loops 4 >/dev/null 2>&1", offered);
  });
  frames_until([] { return false; }, 0.5);
  // Until xclip owns the clipboard a paste brings back the field's own copy.
  ASSERT_TRUE(frames_until([&] {
    field.set_text("");
    field.press("control-v");
    return field.get_text().size() >= 100000;
  }));
  EXPECT_EQ(field.get_text().size(), 100000u);
  EXPECT_EQ(field.get_text().find_first_of("\t\r\n"), std::string::npos);
  EXPECT_EQ(field.model().caret, 100000u);
  engine::clipboard_set_text(w.input, "done");
  ASSERT_TRUE(
      frames_until([&] { return owner.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
}

}  // namespace
}  // namespace qorvale
