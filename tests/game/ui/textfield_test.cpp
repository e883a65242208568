/*
 * Tests the text field from the inside out: the editing model and the character filter on their
 * own, then the window arithmetic that scrolls a long text, then whole fields on a Desk fed with
 * synthetic events. Text positions count code points and lie between characters, so a text of n
 * characters has n + 1 of them. A selection is the span between anchor and caret, in either order.
 * The mouse and blink tests advance by running task frames by hand, since the focused field does
 * that work in a task.
 */
#include "game/ui/textfield.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/text/font.h"
#include "engine/text/text_node.h"
#include "tests/game/ui/ui_desk.h"

namespace qorvale {
namespace {

using testing::Desk;

// The field holds on to parts of the Desk, so the Desk must be declared first and outlive it.
std::unique_ptr<TextField> make_field(Desk& d, float width = 1.0f) {
  return std::make_unique<TextField>(d.gui, d.tasks, d.aspect2d, glm::vec2(-0.5f, 0.0f), width);
}

// Widens byte by byte, which is right for ASCII but would split a longer UTF-8 sequence into
// several characters.
std::u32string u32(const char* ascii) { return {ascii, ascii + std::char_traits<char>::length(ascii)}; }

TEST(FieldModel, edits_follow_an_os_text_box) {
  struct Case {
    const char* what;
    const char* text;
    std::optional<std::size_t> anchor;
    std::size_t caret;
    std::function<void(FieldModel&)> op;
    const char* want_text;
    std::size_t want_caret;
    std::optional<std::size_t> want_anchor;
  };
  // Each row gives text, anchor and caret before the edit, then text, caret and anchor after it.
  // With anchor 3 and caret 1 on "abcd", backspace removes "bc" and leaves the caret at 1, just as
  // it would with the two swapped. An anchor equal to the caret selects nothing, and an edit
  // clears it.
  const std::vector<Case> cases = {
      {"backspace at the end", "abc", {}, 3, [](FieldModel& m) { m.backspace(); }, "ab", 2, {}},
      {"typing replaces the selection", "abcd", 1, 3, [](FieldModel& m) { m.insert(U"X"); }, "aXd", 2, {}},
      {"plain left collapses to the start", "abcd", 1, 3, [](FieldModel& m) { m.move(-1); }, "abcd", 1, {}},
      {"plain right collapses to the end", "abcd", 3, 1, [](FieldModel& m) { m.move(1); }, "abcd", 3, {}},
      {"shift-left grows the selection", "abcd", 1, 3, [](FieldModel& m) { m.move(-1, true); }, "abcd", 2, 1},
      {"place clamps past the end", "abc", {}, 1, [](FieldModel& m) { m.place(99); }, "abc", 3, {}},
      {"place clamps below zero", "abc", {}, 1, [](FieldModel& m) { m.place(-4); }, "abc", 0, {}},
      {"select from where the caret was", "abc", {}, 1, [](FieldModel& m) { m.place(3, true); }, "abc", 3, 1},
      {"delete at the end changes nothing", "abc", {}, 3, [](FieldModel& m) { m.del(); }, "abc", 3, {}},
      {"delete eats the next character", "abc", {}, 1, [](FieldModel& m) { m.del(); }, "ac", 1, {}},
      {"backspace at zero changes nothing", "abc", {}, 0, [](FieldModel& m) { m.backspace(); }, "abc", 0, {}},
      {"backspace eats the selection first", "abcd", 3, 1, [](FieldModel& m) { m.backspace(); }, "ad", 1, {}},
      {"delete eats the selection first", "abcd", 0, 2, [](FieldModel& m) { m.del(); }, "cd", 0, {}},
      {"select all", "abc", {}, 1, [](FieldModel& m) { m.select_all(); }, "abc", 3, 0},
      {"an empty selection is none", "abc", 2, 2, [](FieldModel& m) { m.insert(U"Z"); }, "abZc", 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FieldModel m(u32(c.text));
    // Set directly, so that a row can start from any state without relying on other edits to get
    // there.
    m.anchor = c.anchor;
    m.caret = c.caret;
    c.op(m);
    EXPECT_EQ(m.text, u32(c.want_text));
    EXPECT_EQ(m.caret, c.want_caret);
    EXPECT_EQ(m.anchor, c.want_anchor);
  }
  const FieldModel fresh(U"abc");
  EXPECT_EQ(fresh.caret, 3u);
  EXPECT_FALSE(fresh.selection());
  FieldModel picked(U"h\u00e9llo");
  picked.anchor = 4;
  picked.caret = 1;
  // The pair comes back in ascending order although the anchor lies after the caret, and é counts
  // as one position.
  EXPECT_EQ(picked.selection(), std::make_pair(std::size_t{1}, std::size_t{4}));
  EXPECT_EQ(picked.selected_text(), U"\u00e9ll");
  EXPECT_TRUE(picked.delete_selection());
  // The first call dropped the selection, so the second finds none and says so.
  EXPECT_FALSE(picked.delete_selection());
}

TEST(FieldChars, control_codes_never_enter_the_text) {
  struct Case {
    const char* in;
    std::u32string want;
  };
  // Bytes are decoded as UTF-8 before the filter looks at them: C2 85 is one control character,
  // not two bytes to judge apart. Tabs and line breaks vanish without leaving a space. A byte that
  // cannot be decoded becomes U+FFFD and does not end the text.
  for (const Case& c : {Case{"a\tb\nc\rd", U"abcd"}, Case{"x\x7fy", U"xy"},
                        Case{"\xc2\x80\xc2\x85\xc2\x9f!", U"!"},    // C1 controls
                        Case{"\xc2\xa0\xc3\xa9", U"\u00a0\u00e9"},  // the first printable past them
                        Case{"\xf0\x9f\x98\x80", U"\U0001F600"}, Case{"a\xffz", U"a\uFFFDz"}}) {
    EXPECT_EQ(field_chars(c.in), c.want) << c.in;
  }
}

TEST(TextField, keystrokes_drop_control_codes_and_press_maps_the_editing_keys) {
  Desk d;
  auto f = make_field(d);
  f->keystroke("");
  f->keystroke("\x1b");
  f->keystroke("\x7f");
  f->keystroke("\xc2\x9b");
  EXPECT_EQ(f->get_text(), "");
  // The filter works by character, not by keystroke: the "a" stays although a control code comes
  // with it.
  f->keystroke("a\x01");
  f->keystroke("\xc3\xa9");
  EXPECT_EQ(f->get_text(), "a\xc3\xa9");

  struct Case {
    const char* key;
    std::size_t caret;
    std::optional<std::size_t> anchor;
    const char* text;
  };
  // The caret ends up behind the last character, which is why the first step below finds its
  // anchor at 4.
  f->set_text("abcd");
  // Each step starts where the previous one left the field.
  const std::vector<Case> steps = {
      {"shift-home", 0, 4, "abcd"},
      {"arrow_right", 4, {}, "abcd"},
      {"arrow_left", 3, {}, "abcd"},
      {"shift-arrow_left", 2, 3, "abcd"},
      {"backspace", 2, {}, "abd"},
      {"home", 0, {}, "abd"},
      {"delete", 0, {}, "bd"},
      {"shift-end", 2, 0, "bd"},
      {"control-x", 2, 0, "bd"},
      {"control-c", 2, 0, "bd"},
      {"f5", 2, 0, "bd"},
      {"shift-control-a", 2, 0, "bd"},
      {"end", 2, {}, "bd"},
      {"control-a", 2, 0, "bd"},
  };
  for (const Case& s : steps) {
    SCOPED_TRACE(s.key);
    f->press(s.key);
    EXPECT_EQ(f->model().caret, s.caret);
    EXPECT_EQ(f->model().anchor, s.anchor);
    EXPECT_EQ(f->get_text(), s.text);
  }
}

TEST(TextField, offscreen_copy_gives_none_and_paste_inserts_nothing) {
  Desk d(/*real_window=*/false);
  auto f = make_field(d);
  EXPECT_FALSE(f->copy()) << "nothing to copy";
  f->set_text("abc");
  // In a real window copying without a selection takes the whole text, so the missing result here
  // comes from the missing clipboard.
  EXPECT_FALSE(f->copy());
  f->press("shift-arrow_left");
  // A cut that could not copy must keep the text, or the player would lose it.
  EXPECT_FALSE(f->cut());
  EXPECT_EQ(f->get_text(), "abc");
  f->press("control-v");
  f->paste();
  EXPECT_EQ(f->get_text(), "abc");
  EXPECT_EQ(f->model().caret, 2u);
  // An empty paste must not go through the usual replacing of the selection, which would delete
  // the "c".
  EXPECT_EQ(f->model().selection(), std::make_pair(std::size_t{2}, std::size_t{3}));
  EXPECT_FALSE(clipboard_copy(d.input, ""));
  EXPECT_EQ(clipboard_paste(d.input), "");
}

TEST(FieldWindow, the_caret_stays_in_view_with_a_fixed_advance) {
  // 20 characters of width 1 in a box 5 units wide.
  std::vector<double> prefix(21);
  // Entry i is the x of position i, so 20 characters need 21 entries and the last is the full
  // width.
  std::iota(prefix.begin(), prefix.end(), 0.0);
  struct Case {
    const char* what;
    std::size_t w0, caret;
    std::size_t want_w0, want_w1;
  };
  // w0 is the window's previous first character. With the caret at 20 and a width of 5 the window
  // becomes 15 to 20. Starting at 18, only two characters remain on the right, so the start moves
  // back to 15 to fill the box.
  for (const Case& c :
       {Case{"end scrolls the caret into view", 0, 20, 15, 20},
        Case{"home brings the start back", 15, 0, 0, 5}, Case{"a caret inside keeps the window", 3, 6, 3, 8},
        Case{"the window fills to the right first", 12, 12, 12, 17},
        Case{"near the end it fills to the left", 18, 19, 15, 20}}) {
    SCOPED_TRACE(c.what);
    const FieldWindow w = fit_window(prefix, c.w0, c.caret, 5.0);
    EXPECT_EQ(w.w0, c.want_w0);
    EXPECT_EQ(w.w1, c.want_w1);
  }
  // A text narrower than the box is shown whole, and the end stops at its last position.
  const FieldWindow short_text = fit_window(std::vector<double>{0.0, 1.0, 2.0}, 0, 2, 5.0);
  EXPECT_EQ(short_text.w0, 0u);
  EXPECT_EQ(short_text.w1, 2u);
}

TEST(FieldWindow, the_mouse_picks_the_nearest_visible_position_and_a_tie_the_earlier) {
  std::vector<double> prefix(21);
  std::iota(prefix.begin(), prefix.end(), 0.0);
  const FieldWindow window{10, 15};
  struct Case {
    double tx;
    std::size_t want;
  };
  // tx is measured from the window's left edge: 1.5 means x = 11.5, halfway between 11 and 12, and
  // gives 11. Points far outside stop at the window's ends, not at the ends of the text.
  for (const Case& c :
       {Case{0.0, 10}, Case{1.5, 11}, Case{2.4, 12}, Case{2.6, 13}, Case{-30.0, 10}, Case{30.0, 15}}) {
    EXPECT_EQ(index_at(prefix, window, c.tx), c.want) << c.tx;
  }
}

TEST(TextField, a_long_text_scrolls_with_the_real_font_and_the_display_shows_the_window) {
  Desk d;
  auto f = make_field(d, 0.5f);
  const std::string text(200, 'm');
  f->set_text(text);
  const FieldWindow end = f->window();
  EXPECT_EQ(end.w1, 200u);
  EXPECT_GT(end.w0, 0u);
  const std::string shown = engine::text_of(f->display)->get_text();
  EXPECT_EQ(shown.size(), end.w1 - end.w0);
  // Widths come in the font's units and are scaled to the field's; the small allowance is for
  // float rounding.
  EXPECT_LE(engine::text_of(f->measure)->calc_width(shown) * f->scale, f->width + 1e-4f);
  // One more character would overflow, so the window is as full as it can be.
  EXPECT_GT(engine::text_of(f->measure)->calc_width(shown + "m") * f->scale, f->width);
  EXPECT_NEAR(f->caret.node().get_pos().x, engine::text_of(f->measure)->calc_width(shown) * f->scale, 1e-3f);
  f->press("home");
  EXPECT_EQ(f->window().w0, 0u);
  EXPECT_EQ(f->caret.node().get_pos().x, 0.0f);
  EXPECT_TRUE(f->measure.is_hidden());
}

TEST(TextField, a_click_places_the_caret_shift_extends_and_a_drag_follows_the_pointer) {
  Desk d;
  auto f = make_field(d);
  f->set_text("abcdef");
  f->focus();
  EXPECT_TRUE(d.tasks.has_task("textfield_tick"));
  // The expected x positions are summed from the font's own advances, so the test holds for
  // whatever glyph widths it has.
  const auto& font = engine::text_of(f->measure)->get_font();
  const float a = font->advance(U'a') * f->scale;
  const float ab = a + font->advance(U'b') * f->scale;
  const float abc = ab + font->advance(U'c') * f->scale;

  // move_to rounds to whole pixels; the small offset aims just past the boundary, where position 1
  // is still the nearest.
  d.move_to(f->root.node(), a + 0.001f, 0.0f);
  d.left(true);
  EXPECT_EQ(f->model().caret, 1u);
  EXPECT_FALSE(f->model().anchor);
  EXPECT_TRUE(f->dragging());
  d.move_to(f->root.node(), abc + 0.001f, 0.0f);
  // Moving the pointer is only half of a drag: the field's task picks the new position up on the
  // next frame.
  d.tasks.run_frame();
  EXPECT_EQ(f->model().selection(), std::make_pair(std::size_t{1}, std::size_t{3}));
  d.left(false);
  d.tasks.run_frame();
  EXPECT_FALSE(f->dragging());

  f->press("home");
  // Shift stays down through the click, which then keeps the caret's old position 0 as the anchor.
  d.key(true, SDLK_LSHIFT);
  d.move_to(f->root.node(), ab + 0.001f, 0.0f);
  d.left(true);
  d.left(false);
  EXPECT_EQ(f->model().selection(), std::make_pair(std::size_t{0}, std::size_t{2}));

  f->blur();
  // Losing focus takes the task away; a task left behind would go on working on a destroyed field.
  EXPECT_FALSE(d.tasks.has_task("textfield_tick"));
  f->destroy();
  EXPECT_TRUE(f->root.is_empty());
}

TEST(TextField, the_caret_blinks_on_for_066_of_each_11_seconds_while_focused) {
  Desk d;
  auto f = make_field(d);
  f->focus();
  struct Case {
    double t;
    bool shown;
  };
  // The cycle is 1.1 s long with the caret shown for the first 0.66 s: 0.7 and 1.05 fall in the
  // dark part, and 1.2 is 0.1 s into the second cycle.
  for (const Case& c :
       {Case{0.0, true}, Case{0.6, true}, Case{0.7, false}, Case{1.05, false}, Case{1.2, true}}) {
    d.now = c.t;
    // The clock reads `now` when ticked, so the tick has to come before the frame that uses the
    // time.
    d.clock.tick();
    d.tasks.run_frame();
    EXPECT_EQ(f->caret.is_hidden(), !c.shown) << c.t;
  }
}

}  // namespace
}  // namespace qorvale
