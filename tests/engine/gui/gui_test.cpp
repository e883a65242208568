/*
 * Checks which widget a pointer event reaches, which handlers and commands then run, and what
 * still gets through to the game. Each test builds a `Desk`, places widgets, calls `gui.update()`
 * and sends synthetic SDL events. Results gather in two records: `clicked` for commands of buttons
 * made by `Desk::button`, and `thrown` for events that reached the messenger. Comparing a whole
 * record catches extra, repeated and misordered entries as well as absent ones. The last tests
 * cover failing handlers, refused geometry and image loading.
 */
#include "engine/gui/gui.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/events.h"
#include "engine/gui/widget.h"
#include "engine/text/font.h"
#include "tests/support/console_capture.h"
#include "util/image.h"

namespace engine {
namespace {

constexpr int W = 800;
constexpr int H = 600;

// Alpha 1 makes the plain squares opaque, in contrast with the translucent button of the click
// cases.
const glm::vec4 GREY{0.5f, 0.5f, 0.5f, 1.0f};

// `half` is half the side, so 0.5 spans -0.5..0.5 both ways around the widget's position.
WidgetOptions square(const std::string& name, float half, const std::string& bin = "", int sort = 0) {
  WidgetOptions o;
  o.name = name;
  o.frame = glm::vec4(-half, half, -half, half);
  o.colors = GREY;
  o.bin = bin;
  o.sort = sort;
  return o;
}

// A window of 800 x 600 with its 2-D layer, the input fed synthetic SDL events, and a record
// of which buttons ran their commands and which events the throwers sent.
struct Desk {
  // Members are constructed in this order, and it matters: `input` takes the messenger, `aspect2d`
  // hangs from `render2d`, and `gui` takes both `input` and `render2d`.
  Messenger messenger;
  EventOwner owner;
  Input input{messenger, true};
  NodePath render2d{"render2d"};
  NodePath aspect2d = render2d.attach_new_node("aspect2d");
  Gui gui{input, render2d};
  std::vector<std::string> clicked;
  std::vector<std::string> thrown;

  Desk() {
    // Static, so the font is loaded once and shared by every `Desk` in the process.
    static const auto font =
        Font::load(std::string(QORVALE_TEST_DATA) + "/../../assets/fonts/DejaVuSans.ttf");
    gui.set_default_font(font);
    input.set_window_size(W, H);
    // Narrows x by 600 / 800 = 0.75, so a unit of aspect2d is equally long in both directions on
    // screen.
    aspect2d.set_scale(static_cast<float>(H) / W, 1.0f, 1.0f);
    // Only the names listed here are recorded. The prefixed ones are listed so that a press
    // leaking out with a modifier or thrower prefix would show up too.
    for (const char* e : {"mouse1", "mouse1-up", "control-mouse1", "control-mouse1-up", "pause-mouse1",
                          "pause-mouse1-up", "wheel_up", "mouse3", "mouse3-up"})
      messenger.accept(owner, e, [this, name = std::string(e)] { thrown.push_back(name); });
  }

  // The command is bound to the button's own name, which is what `clicked` collects. It captures
  // `this`, so the `Desk` has to outlive any click.
  Button button(const NodePath& parent, WidgetOptions o) {
    Button b(gui, parent, o);
    b.set_command([this](const std::string& n) { clicked.push_back(n); }, o.name);
    return b;
  }

  void send(SDL_Event e) { input.handle(e); }
  // The pointer to a point of render2d (x right, z up, −1..1).
  void move(float x, float z) {
    // Turns render2d into window pixels with y downwards: (0.9, 0.9) becomes (760, 30).
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<int>(std::lround((x + 1.0f) / 2.0f * W));
    e.motion.y = static_cast<int>(std::lround((1.0f - z) / 2.0f * H));
    send(e);
  }
  // Uses the pointer's last position, so a release lands wherever the latest `move()` went, which
  // need not be where the press was.
  void button_event(bool down, Uint8 which = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = which;
    const glm::ivec2 p = input.mouse_watcher()->pointer_pixels();
    e.button.x = p.x;
    e.button.y = p.y;
    send(e);
  }
  void press() { button_event(true); }
  void release() { button_event(false); }
  void click(float x, float z) {
    move(x, z);
    press();
    release();
  }
  // Only the key symbol is filled in and SDL's modifier mask stays zero, so a held Ctrl is known
  // from its key-down event alone.
  void key(bool down, SDL_Keycode code) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = code;
    send(e);
  }
};

TEST(Gui, a_click_goes_to_the_topmost_widget_that_takes_the_pointer) {
  struct Case {
    const char* what;
    std::function<void(Desk&)> build;
    glm::vec2 at;
    std::string clicked;  // the button whose command ran, if any
    bool reaches_game;    // the throwers sent "mouse1"
  };
  // Nested squares, made top sort first so that scene order alone would pick the wrong one.
  auto popups = [](Desk& d) {
    // The half sizes grow as the sorts fall, so each test point lies in a different set of
    // squares. (0.3, -0.3) is outside s80 but inside the 0.4 of s70, and also inside s60 and s40.
    d.button(d.render2d, square("s80", 0.2f, "gui-popup", 80));
    d.button(d.render2d, square("s70", 0.4f, "gui-popup", 70));
    d.button(d.render2d, square("s60", 0.6f, "gui-popup", 60));
    d.button(d.render2d, square("s40", 0.8f, "gui-popup", 40));
  };
  const std::vector<Case> cases = {
      {"80 over 70, 60 and 40", popups, {0.1f, 0.1f}, "s80", false},
      {"70 over 60 and 40", popups, {0.3f, -0.3f}, "s70", false},
      {"60 over 40", popups, {-0.5f, 0.5f}, "s60", false},
      {"40 alone", popups, {0.7f, 0.0f}, "s40", false},
      {"outside them all", popups, {0.9f, 0.9f}, "", true},
      {"later in the scene within one bin",
       [](Desk& d) {
         // Both squares cover the same area in the same bin, leaving scene order as the only
         // difference.
         d.button(d.render2d, square("first", 0.5f));
         d.button(d.render2d, square("second", 0.5f));
       },
       {0.0f, 0.0f},
       "second",
       false},
      {"a translucent button over a later opaque one",
       [](Desk& d) {
         // Made first, so scene order alone would give the click to the opaque button; winning
         // here shows that translucency counts.
         WidgetOptions o = square("glass", 0.5f);
         o.colors = glm::vec4(1, 1, 1, 0.5f);
         d.button(d.render2d, o);
         d.button(d.render2d, square("opaque", 0.5f));
       },
       {0.0f, 0.0f},
       "glass",
       false},
      {"a button on an active panel",
       [](Desk& d) {
         WidgetOptions o = square("panel", 0.9f);
         o.active = true;
         Frame panel(d.gui, d.render2d, o);
         d.button(panel.node(), square("on_panel", 0.2f));
       },
       {0.1f, 0.0f},
       "on_panel",
       false},
      {"an active panel takes the click beside its button",
       [](Desk& d) {
         // The `Frame` handle ends with this lambda, yet the panel must still stop the click at
         // 0.5, well beside the button's 0.2. Dropping a handle does not remove its widget.
         WidgetOptions o = square("panel", 0.9f);
         o.active = true;
         Frame panel(d.gui, d.render2d, o);
         d.button(panel.node(), square("on_panel", 0.2f));
       },
       {0.5f, 0.0f},
       "",
       false},
      {"a label over a button",
       [](Desk& d) {
         // The label is later in the scene and covers the button, but it is not set active, so the
         // click passes to the button.
         d.button(d.render2d, square("under_label", 0.5f));
         WidgetOptions o = square("label", 0.5f);
         o.text = WidgetText{.text = "over"};
         Label(d.gui, d.render2d, o);
       },
       {0.0f, 0.0f},
       "under_label",
       false},
      {"a button under a hidden parent",
       [](Desk& d) {
         Frame parent(d.gui, d.render2d, {.name = "parent"});
         d.button(parent.node(), square("hidden_child", 0.5f));
         parent.hide();
       },
       {0.0f, 0.0f},
       "",
       true},
      {"a stashed panel lets the click through to a button beneath",
       [](Desk& d) {
         // Larger, active and later in the scene, the panel would take this click if it were not
         // stashed.
         d.button(d.render2d, square("beneath", 0.5f));
         WidgetOptions o = square("stashed", 0.9f);
         o.active = true;
         Frame(d.gui, d.render2d, o).node().stash();
       },
       {0.0f, 0.0f},
       "beneath",
       false},
      {"a scaled button under aspect2d",
       [](Desk& d) {
         // The click height 0.15 is beyond the unscaled frame's 0.1 and within the doubled 0.2, so
         // it lands only if the scale is counted.
         WidgetOptions o = square("wide", 0.1f);
         o.pos = {1.2f, 0.0f};
         o.scale = 2.0f;
         d.button(d.aspect2d, o);
       },
       {0.85f,
        0.15f},  // x 1.2 of aspect2d is 0.9 of render2d; scaled twice the frame reaches ±0.15 in x, ±0.2 in z
       "wide",
       false},
      {"a captured pointer",
       [](Desk& d) {
         // With the cursor hidden the pointer belongs to the game: the press passes the button
         // directly under it and reaches the throwers.
         d.button(d.render2d, square("captured", 0.5f));
         ASSERT_TRUE(d.input.set_cursor_hidden(true));
       },
       {0.0f, 0.0f},
       "",
       true},
  };
  // A new `Desk` for each case keeps widgets and records from carrying over.
  for (const auto& c : cases) {
    Desk d;
    c.build(d);
    d.gui.update();
    d.click(c.at.x, c.at.y);
    EXPECT_EQ(d.clicked, c.clicked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.clicked})
        << c.what;
    // Only the press is withheld from the game. The release is thrown in both cases, so game code
    // can see a "mouse1-up" without a "mouse1" before it.
    const std::vector<std::string> thrown = c.reaches_game ? std::vector<std::string>{"mouse1", "mouse1-up"}
                                                           : std::vector<std::string>{"mouse1-up"};
    EXPECT_EQ(d.thrown, thrown) << c.what;
  }
}

TEST(Gui, a_command_runs_on_a_release_over_the_button_it_was_pressed_on) {
  Desk d;
  Button a = d.button(d.render2d, square("a", 0.2f));
  a.set_pos(-0.5f, 0.0f);
  Button b = d.button(d.render2d, square("b", 0.2f));
  b.set_pos(0.5f, 0.0f);
  std::vector<std::string> released;
  // The release event is recorded apart from the command, since it can arrive when no command
  // runs.
  bind(a, "release", [&] { released.push_back("a"); });
  d.gui.update();

  d.move(-0.5f, 0.0f);
  d.press();
  d.move(0.5f, 0.0f);  // let go over another button
  d.release();
  d.move(0.0f, 0.0f);  // pressed beside both, let go over one
  d.press();
  d.move(-0.5f, 0.0f);
  d.release();
  d.press();  // the window loses the focus before the release
  SDL_Event lost{};
  lost.type = SDL_WINDOWEVENT;
  lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  d.send(lost);
  d.release();
  d.press();  // hidden before the release: it hears nothing more
  a.hide();
  d.release();
  a.show();
  // Four attempts gave two releases and no command, so a release event does not by itself mean a
  // completed click.
  EXPECT_TRUE(d.clicked.empty());
  EXPECT_EQ(released, (std::vector<std::string>{"a", "a"}));

  a.set_state(WidgetState::disabled);
  d.click(-0.5f, 0.0f);
  EXPECT_TRUE(d.clicked.empty());
  a.set_state(WidgetState::normal);
  d.click(-0.5f, 0.0f);
  EXPECT_EQ(d.clicked, std::vector<std::string>{"a"});
  // Two from the attempts above and one from the click in the normal state; the click while
  // disabled added none.
  EXPECT_EQ(released.size(), 3u);
}

TEST(Gui, enter_and_exit_follow_the_pointer_hiding_and_destruction) {
  Desk d;
  std::vector<std::string> seen;
  // The handlers copy the name into `n`, because `w` is a reference that may be gone by the time
  // they run.
  auto watch = [&](const Widget& w) {
    bind(w, "enter", [&, n = w.name()] { seen.push_back("enter " + n); });
    bind(w, "exit", [&, n = w.name()] { seen.push_back("exit " + n); });
  };
  Button a = d.button(d.render2d, square("a", 0.2f));
  a.set_pos(-0.5f, 0.0f);
  Button b = d.button(d.render2d, square("b", 0.2f));
  b.set_pos(0.5f, 0.0f);
  watch(a);
  watch(b);
  d.gui.update();

  d.move(-0.5f, 0.0f);
  d.move(-0.45f, 0.05f);  // still over a: nothing new
  d.move(0.5f, 0.0f);
  b.hide();  // hidden under the still pointer: its exit comes with the next frame
  d.gui.update();
  // Shown again under a pointer that has not moved, b gets its second enter from the update alone.
  // The move to the gap at 0 then brings its second exit.
  b.show();
  d.gui.update();
  d.move(0.0f, 0.0f);
  d.move(-0.5f, 0.0f);
  a.destroy();  // destroyed under the pointer: no exit
  d.gui.update();
  EXPECT_EQ(seen, (std::vector<std::string>{"enter a", "exit a", "enter b", "exit b", "enter b", "exit b",
                                            "enter a"}));
  // Destroying a widget empties the caller's handle, and the gui no longer reports it under the
  // pointer.
  EXPECT_TRUE(a.is_empty());
  EXPECT_TRUE(d.gui.under_pointer().is_empty());

  // A second bind replaces the first; an unknown event is refused.
  bind(b, "enter", [&] { seen.push_back("again b"); });
  // Clears the earlier events so that the next move alone decides what is compared.
  seen.clear();
  d.move(0.5f, 0.0f);
  EXPECT_EQ(seen, std::vector<std::string>{"again b"});
  EXPECT_EQ(d.gui.under_pointer(), b);
  EXPECT_THROW(bind(b, "click", [] {}), std::invalid_argument);
}

TEST(Gui, a_handler_may_destroy_its_own_widget_and_build_another) {
  Desk d;
  auto token = std::make_shared<std::string>("bound argument");
  std::vector<std::string> seen;
  Frame panel(d.gui, d.render2d, [] {
    WidgetOptions o = square("panel", 0.9f);
    o.active = true;
    return o;
  }());
  Button row(panel, square("row", 0.2f));
  // Declared outside the handler, so the new button's handle remains after the command returns.
  Button rebuilt;
  row.set_command(
      [&](const std::shared_ptr<std::string>& arg) {
        // The order is the point of the test: the widget is destroyed first, then its bound
        // argument is read, so the argument must survive the widget that carried it.
        panel.destroy();  // the whole tree, this button with it
        seen.push_back("command sees " + *arg);
        rebuilt = d.button(d.render2d, square("rebuilt", 0.2f));
      },
      token);
  bind(row, "exit", [&] { seen.push_back("exit row"); });
  bind(row, "release", [&] { seen.push_back("release row"); });
  // Drops the test's own reference, leaving the one held by the binding to keep the string alive.
  token.reset();
  d.gui.update();

  d.click(0.0f, 0.0f);
  // The release comes before the command, and the exit handler stays silent although the button
  // vanished under the pointer.
  EXPECT_EQ(seen, (std::vector<std::string>{"release row", "command sees bound argument"}));
  EXPECT_TRUE(row.is_empty());
  EXPECT_TRUE(panel.is_empty());
  d.move(0.5f, 0.5f);  // no exit for the destroyed button
  // No `update()` is called after the rebuild, so a button created inside a handler has to take
  // this click without one.
  d.click(0.0f, 0.0f);
  EXPECT_EQ(d.clicked, std::vector<std::string>{"rebuilt"});
  EXPECT_EQ(seen.size(), 2u);

  // A press handler that destroys its button: no release, no command.
  Button once = d.button(d.render2d, square("once", 0.2f));
  bind(once, "press", [&, note = std::string("pressed, then destroyed")] {
    once.destroy();
    seen.push_back(note);  // what the handler holds outlives its widget
  });
  once.set_pos(0.5f, 0.0f);
  // The button now spans 0.3..0.7 in x, clear of the rebuilt one at -0.2..0.2, so only its own
  // press handler can react.
  d.gui.update();
  d.click(0.5f, 0.0f);
  EXPECT_EQ(d.clicked, std::vector<std::string>{"rebuilt"});
  EXPECT_EQ(seen.back(), "pressed, then destroyed");
}

TEST(Gui, a_press_on_a_widget_is_kept_from_the_throwers_and_the_rest_still_arrives) {
  Desk d;
  d.button(d.render2d, square("b", 0.5f));
  d.gui.update();
  d.move(0.0f, 0.0f);
  // Ctrl is held for the press, so a leak would be recorded as "control-mouse1"; neither form
  // appears below.
  d.key(true, SDLK_LCTRL);
  d.press();
  EXPECT_TRUE(d.input.is_button_down("mouse1"));  // a drag in a text field polls it
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 1;
  // Ctrl is let go before the wheel turns, so the wheel event is expected without a prefix.
  d.key(false, SDLK_LCTRL);
  d.send(wheel);
  // The pointer is still over the button, but a right press is not kept from the throwers.
  d.button_event(true, SDL_BUTTON_RIGHT);
  d.button_event(false, SDL_BUTTON_RIGHT);
  d.release();
  EXPECT_EQ(d.thrown, (std::vector<std::string>{"wheel_up", "mouse3", "mouse3-up", "mouse1-up"}));
  EXPECT_EQ(d.clicked, std::vector<std::string>{"b"});

  // Clicks ignore the thrower prefix; the game's own click carries it.
  d.thrown.clear();
  d.input.button_throwers()[0]->set_prefix("pause-");
  d.click(0.0f, 0.0f);
  d.click(0.9f, 0.9f);
  // The first click is on the button and adds only its release to `thrown`. The second, at 0.9, is
  // outside the 0.5 square and adds both press and release, each with the prefix.
  EXPECT_EQ(d.clicked, (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(d.thrown, (std::vector<std::string>{"pause-mouse1-up", "pause-mouse1", "pause-mouse1-up"}));
}

TEST(Gui, a_handler_that_throws_is_reported_and_the_frame_goes_on) {
  Desk d;
  Button b = d.button(d.render2d, square("faulty", 0.5f));
  bind(b, "press", [] { throw std::runtime_error("no such row"); });
  d.gui.update();
  // Created just before the click, so the captured text holds only what the failing handler
  // causes.
  testsupport::ConsoleCapture console;
  d.click(0.0f, 0.0f);
  EXPECT_EQ(console.text(), "[gui] press of faulty failed: no such row\n");
  // The press handler threw, yet the release that followed still ran the command.
  EXPECT_EQ(d.clicked, std::vector<std::string>{"faulty"});
}

TEST(Gui, non_finite_geometry_is_refused_naming_the_widget) {
  Desk d;
  Button b = d.button(d.render2d, square("knob", 0.5f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each label is also the wording expected in the error message, so changing one means changing
  // the other.
  const std::vector<std::pair<const char*, std::function<void()>>> bad = {
      {"frame",
       [&] {
         b.set_frame({-0.1f, nan, -0.1f, 0.1f});
       }},
      {"position", [&] { b.set_pos(inf, 0.0f); }},
      {"scale", [&] { b.set_scale(nan); }},
      {"image scale", [&] { b.set_image({.path = "x.png", .scale = -inf}); }},
  };
  for (const auto& [what, call] : bad) {
    try {
      call();
      // Records a failure without leaving the loop, so the remaining properties are still tried.
      ADD_FAILURE() << what << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("widget knob: ") + what + " is not finite");
    }
  }
  // A refused call changes nothing: frame, position and scale keep the values from before.
  EXPECT_EQ(b.frame(), glm::vec4(-0.5f, 0.5f, -0.5f, 0.5f));
  EXPECT_EQ(b.node().get_pos(), glm::vec3(0.0f));
  EXPECT_EQ(b.node().get_scale(), glm::vec3(1.0f));
  d.gui.update();
  d.click(0.4f, 0.4f);  // the kept frame still takes clicks
  EXPECT_EQ(d.clicked, std::vector<std::string>{"knob"});

  WidgetOptions o = square("born_bad", 0.5f);
  o.pos = {nan, 0.0f};
  EXPECT_THROW(Button(d.gui, d.render2d, o), std::invalid_argument);
  // A constructor that throws must not leave a half-built node in the scene.
  EXPECT_TRUE(d.render2d.find("born_bad").is_empty());
}

TEST(Gui, images_load_once_while_their_file_stays_and_a_bad_one_is_reported) {
  Desk d;
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "gui_images";
  std::filesystem::create_directories(dir);
  const std::string icon = (dir / "stone.png").string();
  // Returns the texture on the widget's picture card, or null if the widget has no such card.
  auto picture = [&](const Widget& w) {
    const NodePath card = w.node().find("image/picture");
    return card.is_empty() ? nullptr : card.get_texture();
  };
  WidgetOptions o = square("icon", 0.1f);
  o.image = WidgetImage{.path = icon, .scale = 0.095f};

  util::png_save(icon, util::Image(2, 2, 4));
  const auto first = picture(Button(d.gui, d.render2d, o));
  ASSERT_TRUE(first);
  // Compares pointers, so an equal copy loaded a second time would fail.
  EXPECT_EQ(picture(Button(d.gui, d.render2d, o)), first);  // the same file: the same texture
  util::png_save(icon, util::Image(4, 4, 4));
  // Moves the file's time on by two seconds, so the change is visible even when both saves fall
  // within one tick of the file system's clock.
  std::filesystem::last_write_time(icon, std::filesystem::last_write_time(icon) + std::chrono::seconds(2));
  const auto second = picture(Button(d.gui, d.render2d, o));
  ASSERT_TRUE(second);
  // Width 4 instead of 2 proves that the new file was read, not just that another texture was
  // made.
  EXPECT_EQ(second->width(), 4);

  o.image->path = (dir / "missing.png").string();
  testsupport::ConsoleCapture console;
  // A missing image does not stop construction: the button exists without a picture, and the
  // console names the path.
  const Button bare(d.gui, d.render2d, o);
  EXPECT_EQ(console.text(), "[gui] cannot load image " + o.image->path + "\n");
  EXPECT_EQ(picture(bare), nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine
