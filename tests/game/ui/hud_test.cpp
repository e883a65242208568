/*
 * Drives a real Hud on two bare scene roots and reads back what it left there: text, colours,
 * positions and hidden flags. The fixture sets the default font, makes temporary icon folders and
 * builds a new Hud for each test. Setters act on the nodes at once, while update() moves the
 * timers, the clock line and the corner positions on by the dt it is given. Handles copied before
 * a change show whether an old node was removed, since they turn empty with it.
 */
#include "game/ui/hud.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/scene/render_attribs.h"
#include "engine/text/text_node.h"
#include "game/env/daynight.h"
#include "game/world/blocks.h"
#include "util/image.h"

namespace qorvale {
namespace {

const std::string FONT = std::string(QORVALE_TEST_DATA) + "/../../assets/fonts/DejaVuSans.ttf";

std::string text(const engine::NodePath& np) { return engine::text_of(np)->get_text(); }

// A node without a colour attribute gives -1 in each channel, which no expected colour holds, so a
// missing colour fails the comparison.
glm::vec4 colour(const engine::NodePath& np) {
  const auto* c = np.get_attrib_as<engine::ColorAttrib>();
  return c ? c->value.color : glm::vec4(-1.0f);
}

// A HUD on bare 2-D layers (no window), fitted to 16:9 unless a test says otherwise.
class HudTest : public ::testing::Test {
 protected:
  // The font page is loaded before the Hud exists, so text nodes built in its constructor can pick
  // it up. The process id keeps the folders of test programs running side by side apart.
  void SetUp() override {
    engine::config_pages().load_page("hud-test", "text-default-font " + FONT);
    dir = std::filesystem::temp_directory_path() / ("qor_hud_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "icons");
    std::filesystem::create_directories(dir / "weapons");
    aspect2d.set_scale(9.0f / 16.0f, 1.0f, 1.0f);
    hud = std::make_unique<Hud>(aspect2d, render2d, clock, dir / "icons", dir / "weapons");
  }
  void TearDown() override {
    hud.reset();
    engine::config_pages().remove_page("hud-test");
    std::filesystem::remove_all(dir);
  }
  static void write_png(const std::filesystem::path& p) {
    util::Image img(4, 4, 4);
    for (auto& s : img.samples8()) s = 200;
    util::png_save(p, img);
  }
  DayNight clock_at(double hour, std::int64_t day = 0) {
    DayNight dn(EnvPipeline{}, DayNightPeers{}, hour);
    dn.day = day;
    return dn;
  }

  std::filesystem::path dir;
  engine::NodePath render2d{"render2d"};
  engine::NodePath aspect2d = render2d.attach_new_node("aspect2d");
  // The clock stands at 0, so time in these tests moves only through the dt passed to update().
  engine::Clock clock{[] { return 0.0; }};
  std::unique_ptr<Hud> hud;
};

// A heart stands for two points. At 13 points six are full and the point left over gives a half
// heart; at 12.5 the remainder of 0.5 is too small for one, so heart 6 stays empty.
TEST_F(HudTest, hearts_count_half_points_and_redraw_only_on_a_new_key) {
  struct Case {
    double hp;
    int full, half;
  };
  for (const Case c : {Case{20, 10, 0}, Case{13, 6, 1}, Case{12.5, 6, 0}, Case{1, 0, 1}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.hp);
    hud->set_health(c.hp);
    for (int i = 0; i < 10; ++i) {
      const glm::vec4 want = i < c.full            ? glm::vec4(0.92f, 0.15f, 0.18f, 0.95f)
                             : i < c.full + c.half ? glm::vec4(0.92f, 0.15f, 0.18f, 0.5f)
                                                   : glm::vec4(0.1f, 0.1f, 0.13f, 0.5f);
      EXPECT_EQ(colour(hud->hearts[i]), want) << "heart " << i;
    }
  }
  // 12.9 leaves heart 6 empty; 13.0 has the same key (26), so nothing is redrawn.
  hud->set_health(12.9);
  // 12.9 doubled is 25.8, which rounds to the key 26. Heart 6 would turn half red here if this
  // call redrew.
  hud->set_health(13.0);
  EXPECT_EQ(colour(hud->hearts[6]), glm::vec4(0.1f, 0.1f, 0.13f, 0.5f));
}

TEST_F(HudTest, clock_line_reads_the_dial_with_floor_modulo) {
  auto dn = clock_at(23.99);
  hud->update(0.016, dn, {});
  EXPECT_EQ(text(hud->clock_line), "day 1  23:59  1x");
  // A plain remainder would keep -1; floor modulo brings it to 23. The wrap does not move the day,
  // so day 4, counted from 0, shows as 5.
  dn.hour = -1.0;
  dn.day = 4;
  dn.scale = 0.5;
  hud->update(0.016, dn, {});
  EXPECT_EQ(text(hud->clock_line), "day 5  23:00  0.5x");
  dn.hour = 9.5;
  hud->update(0.016, dn, {});
  EXPECT_EQ(text(hud->clock_line), "day 5  09:30  0.5x");
}

// A message lasts between 1.9 and 2.01 seconds. 1.5 seconds pass before the second call, so a
// timer carried over from the first would run out about 0.5 seconds later, well within the 19
// steps that follow.
TEST_F(HudTest, a_newer_flash_replaces_the_older_and_lasts_its_full_time) {
  auto dn = clock_at(8.0);
  hud->flash("first");
  for (int i = 0; i < 15; ++i) hud->update(0.1, dn, {});
  EXPECT_EQ(text(hud->flash_line), "first");
  hud->flash("second");
  EXPECT_EQ(text(hud->flash_line), "second");
  for (int i = 0; i < 19; ++i) hud->update(0.1, dn, {});
  EXPECT_EQ(text(hud->flash_line), "second");  // 1.9 s after the second call
  hud->update(0.11, dn, {});
  EXPECT_EQ(text(hud->flash_line), "");
}

// The tint lasts 0.35 seconds and its alpha falls in a straight line from 0.45. After 0.05 seconds
// 0.3 remain, which gives about 0.386; another 0.3 uses up the rest and hides the node.
TEST_F(HudTest, hurt_tint_fades_from_red_over_its_time) {
  auto dn = clock_at(8.0);
  hud->hurt_flash();
  hud->update(0.05, dn, {});
  EXPECT_FALSE(hud->hurt_tint.is_hidden());
  EXPECT_NEAR(colour(hud->hurt_tint).a, 0.3 / 0.35 * 0.45, 1e-5);
  hud->update(0.3, dn, {});
  EXPECT_TRUE(hud->hurt_tint.is_hidden());
}

TEST_F(HudTest, set_hidden_hides_persistent_elements_and_keeps_the_toggles_flags) {
  hud->toggle_help();
  EXPECT_FALSE(hud->help_card.is_hidden());
  hud->set_hidden(true);
  for (const auto* np : {&hud->crosshair, &hud->hotbar, &hud->weapon_line, &hud->flash_line, &hud->clock_line,
                         &hud->score_line, &hud->help_card, &hud->fps_line, &hud->debug_panel})
    EXPECT_TRUE(np->is_hidden()) << np->get_name();
  // The loading screen keeps its own show and hide.
  EXPECT_FALSE(hud->loading_bg.is_hidden());
  EXPECT_FALSE(hud->loading_text.is_hidden());
  hud->set_hidden(false);
  EXPECT_FALSE(hud->help_card.is_hidden());
  EXPECT_FALSE(hud->fps_line.is_hidden());
  EXPECT_TRUE(hud->debug_panel.is_hidden());  // its flag was off
  EXPECT_FALSE(hud->hotbar.is_hidden());

  // The toggles act at once, also while hidden.
  hud->set_hidden(true);
  // A toggle sets its node from the new flag without regard to set_hidden, so the debug panel
  // appears here although the HUD is still hidden.
  hud->toggle_debug();
  EXPECT_TRUE(hud->debug_visible);
  EXPECT_FALSE(hud->debug_panel.is_hidden());
  hud->toggle_fps();
  EXPECT_FALSE(hud->fps_visible);
  EXPECT_TRUE(hud->fps_line.is_hidden());
}

TEST_F(HudTest, the_debug_panel_gives_way_while_an_overlay_covers_the_view) {
  hud->toggle_debug();
  hud->set_covered(true);
  EXPECT_TRUE(hud->debug_panel.is_hidden());
  EXPECT_TRUE(hud->debug_visible) << "the panel stays switched on";
  hud->toggle_debug();
  hud->toggle_debug();
  EXPECT_TRUE(hud->debug_panel.is_hidden()) << "F3 under an overlay shows nothing";
  // Showing the HUD again restores elements from their flags, so that path has to take the cover
  // into account too.
  hud->set_hidden(true);
  hud->set_hidden(false);
  EXPECT_TRUE(hud->debug_panel.is_hidden());
  hud->set_covered(false);
  EXPECT_FALSE(hud->debug_panel.is_hidden()) << "back when the overlay closes";
  hud->toggle_debug();
  hud->set_covered(true);
  hud->set_covered(false);
  EXPECT_TRUE(hud->debug_panel.is_hidden()) << "switched off, it stays off";
}

TEST_F(HudTest, debug_text_is_asked_for_only_while_its_panel_is_shown) {
  auto dn = clock_at(8.0);
  int asked = 0;
  auto stats = [&asked] {
    ++asked;
    return std::string("chunks 9");
  };
  hud->update(0.1, dn, stats);
  EXPECT_EQ(asked, 0);
  hud->toggle_debug();
  hud->update(0.1, dn, stats);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(text(hud->debug_panel), "chunks 9");
}

TEST_F(HudTest, score_line_and_fluid_tint) {
  hud->set_score(0, 1);
  EXPECT_EQ(text(hud->score_line), "saved 0   lost 1");
  hud->set_score(0, 0);
  EXPECT_EQ(text(hud->score_line), "");
  hud->set_fluid_tint("water");
  EXPECT_FALSE(hud->tint.is_hidden());
  EXPECT_EQ(colour(hud->tint), glm::vec4(0.1f, 0.22f, 0.55f, 0.35f));
  hud->set_fluid_tint("lava");
  EXPECT_EQ(colour(hud->tint), glm::vec4(0.75f, 0.22f, 0.05f, 0.55f));
  hud->set_fluid_tint("");
  EXPECT_TRUE(hud->tint.is_hidden());
}

TEST_F(HudTest, death_screen_and_loading_screen) {
  hud->death_show("Eaten by a wolf", 0.5f, "saved 2");
  EXPECT_FALSE(hud->death_bg.is_hidden());
  EXPECT_EQ(colour(hud->death_bg), glm::vec4(0.03f, 0.0f, 0.0f, 0.47f));
  EXPECT_EQ(text(hud->death_text), "Eaten by a wolf");
  EXPECT_EQ(hud->death_stats.get_color_scale(), glm::vec4(1, 1, 1, 0.5f));
  hud->set_hidden(true);
  EXPECT_FALSE(hud->death_text.is_hidden());
  hud->death_hide();
  EXPECT_TRUE(hud->death_bg.is_hidden());
  EXPECT_TRUE(hud->death_stats.is_hidden());

  EXPECT_EQ(text(hud->loading_text), "Brindlefray\ngenerating world...");
  hud->set_loading("Brindlefray\ngenerating world...\n4 chunks");
  EXPECT_EQ(text(hud->loading_text), "Brindlefray\ngenerating world...\n4 chunks");
  hud->loading_done();
  EXPECT_TRUE(hud->loading_bg.is_hidden());
  EXPECT_TRUE(hud->loading_text.is_hidden());
}

TEST_F(HudTest, selection_frame_and_weapon_icon) {
  hud->set_slot(9);
  // Slot 3 follows the rule of the row, 0.16 for each slot from -0.72, and is centred at -0.16.
  // The same rule would put slot 9 at 0.80; it sits at 0.856, a little further out.
  EXPECT_NEAR(hud->sel.get_pos().x, 0.856f, 1e-6);
  hud->set_slot(3);
  EXPECT_NEAR(hud->sel.get_pos().x, -0.72f + 0.16f * 3.5f, 1e-6);

  EXPECT_TRUE(hud->weapon_icon.is_empty());  // no pistol icon was shipped to this folder
  write_png(dir / "weapons" / "gatling.png");
  hud->set_weapon_slot("gatling");
  ASSERT_FALSE(hud->weapon_icon.is_empty());
  const engine::NodePath shown = hud->weapon_icon;
  hud->set_weapon_slot("gatling");
  EXPECT_TRUE(hud->weapon_icon == shown);  // the same key keeps the same image
  hud->set_weapon_slot("launcher");
  // The old handle has turned empty, so the image left the scene although there is no launcher
  // icon to take its place.
  EXPECT_TRUE(shown.is_empty());
  EXPECT_TRUE(hud->weapon_icon.is_empty());
}

TEST_F(HudTest, hotbar_skips_unknown_ids_and_missing_icons_but_keeps_positions) {
  const auto& names = HOTBAR();
  ASSERT_GE(names.size(), 3u);
  write_png(dir / "icons" / (names[0] + ".png"));
  write_png(dir / "icons" / (names[2] + ".png"));
  // Four ids make a row of 4 * 0.16 = 0.64, so its left edge is at -0.32. Positions count ids, not
  // images: names[2] stays in slot 2 at 0.08, where closing the gap would put it at -0.08.
  const std::vector<int> ids = {block_id(names[0]), 60000, block_id(names[2]), block_id(names[1])};
  hud->update_hotbar(ids);
  ASSERT_EQ(hud->icons.size(), 2u);  // slot 1 unknown, slot 3 has no icon file
  EXPECT_NEAR(hud->icons[0].get_pos().x, -0.32f + 0.08f, 1e-6);
  EXPECT_NEAR(hud->icons[1].get_pos().x, -0.32f + 0.16f * 2.5f, 1e-6);
  EXPECT_NEAR(hud->icons[1].get_scale().x, 0.062f, 1e-6);
  const engine::NodePath old = hud->icons[0];
  hud->update_hotbar(std::vector<int>{});
  EXPECT_TRUE(hud->icons.empty());
  EXPECT_TRUE(old.is_empty());
}

// In 4:3 the half width is about 1.333, so a clock line at 1.68 would lie outside the view.
// update() picks up the new scale and pulls the lines in, here to between 1.25 and 1.333.
TEST_F(HudTest, corner_lines_stay_inside_narrow_windows) {
  EXPECT_FLOAT_EQ(hud->clock_line.get_pos().x, 1.68f);  // 16:9 keeps the placed x
  EXPECT_FLOAT_EQ(hud->debug_panel.get_pos().x, -1.72f);
  auto dn = clock_at(8.0);
  aspect2d.set_scale(3.0f / 4.0f, 1.0f, 1.0f);
  hud->update(0.016, dn, {});
  EXPECT_LT(hud->clock_line.get_pos().x, 4.0f / 3.0f);
  EXPECT_GT(hud->clock_line.get_pos().x, 1.25f);
  EXPECT_GT(hud->debug_panel.get_pos().x, -4.0f / 3.0f);
  EXPECT_FLOAT_EQ(hud->score_line.get_pos().x, hud->clock_line.get_pos().x);
}

TEST_F(HudTest, destroy_removes_every_element) {
  const std::vector<engine::NodePath> kept = {hud->crosshair, hud->hotbar,    hud->slots[0], hud->hearts[9],
                                              hud->hurt_tint, hud->death_bg,  hud->tint,     hud->loading_bg,
                                              hud->help_card, hud->clock_line};
  hud->destroy();
  for (const auto& np : kept) EXPECT_TRUE(np.is_empty());
  EXPECT_EQ(aspect2d.get_num_children(), 0);
  EXPECT_EQ(render2d.get_num_children(), 1);  // only aspect2d is left
  hud->destroy();
}

}  // namespace
}  // namespace qorvale
