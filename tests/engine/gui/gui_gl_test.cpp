/*
 * Draws widgets into an offscreen output and checks the pixels that come back, so stacking order
 * and state colours are tested as they appear on screen. Synthetic SDL events go through `input`,
 * which drives the same `gui` that owns the widgets. `render()` draws one frame and keeps its
 * picture in `shot`, and `at()` reads from that picture, so a pixel check follows a `render()`.
 * Expected colours pass through `rgb()` and are compared by `expect_near()` with a small
 * tolerance. The resize and clipboard tests read no pixels and check commands and return values
 * instead.
 */
#include <SDL2/SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/config_pages.h"
#include "engine/core/events.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "engine/gui/clipboard.h"
#include "engine/gui/gui.h"
#include "engine/gui/widget.h"
#include "engine/scene/card_maker.h"
#include "engine/text/font.h"
#include "tests/support/gl_fixture.h"

namespace engine {
namespace {

constexpr int W = 160;
constexpr int H = 120;

// An offscreen window of 160 x 120 with its 2-D layers, and input fed synthetic events.
class GuiGl : public testing::Test {
 protected:
  // Built in order of dependence: the renderer draws to `out`, and the gui takes both the input
  // and the renderer's `render2d`.
  void SetUp() override {
    out = testsupport::open_offscreen(160, 120);
    r = std::make_unique<SceneRenderer>(*out);
    input = std::make_unique<Input>(messenger, true);
    input->set_window_size(W, H);
    gui = std::make_unique<Gui>(*input, r->render2d);
    gui->set_default_font(Font::load(fmt::format("{}/../../assets/fonts/DejaVuSans.ttf", QORVALE_TEST_DATA)));
  }
  // Released in the reverse order of `SetUp`, so nothing outlives an object it was built on.
  void TearDown() override {
    gui.reset();
    input.reset();
    r.reset();
    out.reset();
  }

  // Window pixel (x from the left, y from the top) of a point of render2d.
  static glm::ivec2 pixel_of(float x, float z, int w = W, int h = H) {
    // Maps -1..1 to 0..w, with z flipped because pixel rows count downwards: x -0.7 gives 0.15 *
    // 160 = 24, and z 0 gives row 60.
    return {static_cast<int>(std::lround((x + 1.0f) / 2.0f * w)),
            static_cast<int>(std::lround((1.0f - z) / 2.0f * h))};
  }
  void move(glm::ivec2 p) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = p.x;
    e.motion.y = p.y;
    input->handle(e);
  }
  // The event carries the pointer's last known position, so a `move()` decides where the press or
  // release lands.
  void button(bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = input->mouse_watcher()->pointer_pixels().x;
    e.button.y = input->mouse_watcher()->pointer_pixels().y;
    input->handle(e);
  }
  void render() {
    out->render_frame();
    shot = screenshot(*out);
    ASSERT_TRUE(shot);
  }
  glm::ivec3 at(glm::ivec2 p) const {
    return {shot->at(p.x, p.y, 0), shot->at(p.x, p.y, 1), shot->at(p.x, p.y, 2)};
  }

  std::unique_ptr<MainOutput> out;
  std::unique_ptr<SceneRenderer> r;
  Messenger messenger;
  std::unique_ptr<Input> input;
  std::unique_ptr<Gui> gui;
  std::optional<util::Image> shot;
};

glm::ivec3 rgb(const glm::vec4& c) {
  return glm::ivec3(std::lround(c.r * 255), std::lround(c.g * 255), std::lround(c.b * 255));
}

// Allows each channel to differ by 3 of 255, which absorbs rounding but not a wrong state or
// widget.
void expect_near(const glm::ivec3& got, const glm::ivec3& want, const std::string& what) {
  EXPECT_LE(std::abs(got.r - want.r), 3) << what;
  EXPECT_LE(std::abs(got.g - want.g), 3) << what;
  EXPECT_LE(std::abs(got.b - want.b), 3) << what;
}

WidgetOptions box(float l, float r, float b, float t, const StateColors& colors) {
  WidgetOptions o;
  o.frame = glm::vec4(l, r, b, t);
  o.colors = colors;
  return o;
}

TEST_F(GuiGl, an_opaque_backdrop_stays_under_its_opaque_buttons) {
  Frame backdrop(*gui, r->aspect2d, box(-3.0f, 3.0f, -1.2f, 1.2f, glm::vec4(1.0f)));
  // Eight opaque buttons of eight states, and the backdrop's drawn state made after theirs (by
  // a first frame, then a new colour): drawn by state, buttons would land under it.
  std::vector<glm::vec4> colours;
  // Centres run from -1.05 to 1.05 in steps of 0.3 and each button is 0.2 wide, so 0.1 of backdrop
  // shows between neighbours. The colours differ per button, from (0.2, 0.9, 0) to (0.9, 0.2,
  // 0.8).
  for (int i = 0; i < 8; ++i) {
    colours.emplace_back(0.2f + 0.1f * i, 0.9f - 0.1f * i, (i % 2) * 0.8f, 1.0f);
    WidgetOptions o = box(-0.1f, 0.1f, -0.1f, 0.1f, colours.back());
    o.pos = {-1.05f + 0.3f * i, 0.0f};
    Button(backdrop, o);
  }
  render();
  backdrop.set_frame_color(glm::vec4(0.05f, 0.06f, 0.09f, 1.0f));
  render();
  for (int i = 0; i < 8; ++i) {
    // aspect2d x of the button's centre, over the aspect ratio, is render2d x.
    const glm::ivec2 p = pixel_of((-1.05f + 0.3f * i) * H / W, 0.0f);
    // For button 7 the centre is 1.05 * 120 / 160 = 0.7875 in render2d, which is pixel column 143.
    expect_near(at(p), rgb(colours[i]), "button " + std::to_string(i));
  }
  // This point is above the row of buttons, which reaches only 0.1, and inside the backdrop's 1.2.
  expect_near(at(pixel_of(0.0f, 0.5f)), rgb({0.05f, 0.06f, 0.09f, 1.0f}), "backdrop");

  // The 2-D camera's opaque bin keeps the scene's order.
  const CullResult culled = cull_camera(r->camera2d, 0.0f);
  std::vector<uint32_t> opaque;
  for (const DrawItem& item : culled.items)
    if (item.bin_kind == BinOrder::by_state) opaque.push_back(item.sequence);
  // Eight buttons and the backdrop; the count also keeps the sorted check below from passing on a
  // short or empty list.
  ASSERT_EQ(opaque.size(), 9u);
  EXPECT_TRUE(std::is_sorted(opaque.begin(), opaque.end()));
}

TEST_F(GuiGl, a_frame_at_60_lies_over_a_card_at_40_and_under_one_at_80) {
  const glm::vec4 red{0.9f, 0.1f, 0.1f, 1.0f}, green{0.1f, 0.8f, 0.2f, 1.0f}, blue{0.1f, 0.2f, 0.9f, 1.0f};
  auto card = [&](float l, float rt, const glm::vec4& c, int sort) {
    CardMaker cm("card");
    cm.set_frame(l, rt, -0.5f, 0.5f);
    cm.set_color(c);
    NodePath np = cm.generate();
    np.reparent_to(r->render2d);
    np.set_bin("gui-popup", sort);
  };
  // Made in the reverse of their sorts, so scene order alone would stack them wrongly.
  card(0.2f, 0.9f, blue, 80);
  // The frame spans -0.5..0.5, so it shares -0.5..-0.2 with the red card and 0.2..0.5 with the
  // blue one. The samples at -0.35 and 0.35 fall in the middle of those overlaps, and -0.7 is on
  // red alone.
  WidgetOptions o = box(-0.5f, 0.5f, -0.5f, 0.5f, green);
  o.bin = "gui-popup";
  o.sort = 60;
  o.active = true;
  Frame overlay(*gui, r->render2d, o);
  card(-0.9f, -0.2f, red, 40);
  render();
  expect_near(at(pixel_of(-0.7f, 0.0f)), rgb(red), "the card at 40 alone");
  expect_near(at(pixel_of(-0.35f, 0.0f)), rgb(green), "the frame over the card at 40");
  expect_near(at(pixel_of(0.35f, 0.0f)), rgb(blue), "the card at 80 over the frame");
}

TEST_F(GuiGl, a_button_shows_its_rollover_and_pressed_colours) {
  const StateColors colours{{0.1f, 0.15f, 0.22f, 1.0f},
                            {0.3f, 0.5f, 0.7f, 1.0f},
                            {0.18f, 0.3f, 0.44f, 1.0f},
                            {0.5f, 0.1f, 0.1f, 1.0f}};
  Button b(*gui, r->render2d, box(-0.4f, 0.4f, -0.4f, 0.4f, colours));
  gui->update();
  const glm::ivec2 centre = pixel_of(0.0f, 0.0f);
  const glm::ivec2 outside = pixel_of(0.8f, 0.8f);
  struct Step {
    const char* what;
    std::function<void()> act;
    glm::vec4 expected;
  };
  // The steps build on each other: each starts from the pointer and button state the last one
  // left, so their order matters. While the button is held, leaving shows the normal colour and
  // coming back shows the pressed one again.
  const std::vector<Step> steps = {
      {"normal", [] {}, colours.normal},
      {"rollover", [&] { move(centre); }, colours.rollover},
      {"pressed", [&] { button(true); }, colours.pressed},
      {"held and moved off", [&] { move(outside); }, colours.normal},
      {"held and back on", [&] { move(centre); }, colours.pressed},
      {"released", [&] { button(false); }, colours.rollover},
      {"disabled", [&] { b.set_state(WidgetState::disabled); }, colours.disabled},
  };
  for (const auto& s : steps) {
    s.act();
    render();
    // The sample is the button's centre even when the pointer is elsewhere.
    expect_near(at(centre), rgb(s.expected), s.what);
  }
}

TEST_F(GuiGl, an_anchored_widget_and_its_region_follow_a_resize) {
  int clicks = 0;
  Button corner(*gui, r->anchor("a2dBottomRight"), box(-0.2f, 0.0f, 0.0f, 0.2f, glm::vec4(1.0f)));
  corner.set_command([&] { ++clicks; });
  auto click = [&](float x, int w) {
    move(pixel_of(x, -0.9f, w, H));
    button(true);
    button(false);
  };
  // 0.2 wide in aspect2d is 0.15 of render2d at this aspect ratio, 0.075 at twice the width.
  gui->update();
  // The frame reaches from 0.85 to 1 in render2d x at first, so 0.89 hits. At twice the width it
  // starts at 0.925, so 0.89 misses and 0.96 hits. The height -0.9 is inside in both cases.
  click(0.89f, W);
  EXPECT_EQ(clicks, 1);
  // The layers and the input both need the new size: one moves the anchor, the other sets how
  // pointer pixels map to render2d.
  r->fit_2d_layers(2 * W, H);
  input->set_window_size(2 * W, H);
  gui->update();
  click(0.89f, 2 * W);
  EXPECT_EQ(clicks, 1);
  click(0.96f, 2 * W);
  EXPECT_EQ(clicks, 2);
}

TEST_F(GuiGl, offscreen_there_is_no_clipboard_though_sdl_keeps_one) {
  Input offscreen(messenger, out->is_window(), out->sdl_window());
  ASSERT_FALSE(offscreen.is_real_window());
  EXPECT_FALSE(clipboard_set_text(offscreen, "shot name"));
  // SDL is given text first, so the read below cannot pass merely because SDL had nothing to
  // return.
  ASSERT_EQ(SDL_SetClipboardText("kept inside the process"), 0);
  EXPECT_EQ(clipboard_get_text(offscreen), "");
}

}  // namespace
}  // namespace engine
