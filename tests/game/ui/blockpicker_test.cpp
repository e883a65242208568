/*
 * Runs the block picker with a real Player and Interact, and with fakes for the weapons and the
 * held item that record what they are told. SetUp builds Interact before any picker, because the
 * picker's peers take a raw pointer to it, while Interact's overlay_open callback looks back at
 * the fixture's picker to learn whether it is open. A pick therefore travels from the picker
 * through Interact to the hotbar and the held item, and the tests read the result at those ends.
 * Icon files decide which blocks get a button, so tests that look for buttons write the files
 * before opening the picker.
 */
#include "game/ui/blockpicker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "game/player/interact.h"
#include "game/world/config_player.h"
#include "tests/game/player/player_test_fixture.h"
#include "tests/game/ui/ui_desk.h"
#include "util/image.h"

namespace qorvale {
namespace {

// Whether a weapon is drawn follows from the last selected key: "blocks" means none, any other key
// means drawn. As selected() answers "pistol", entering the weapon box shows up as mode "pistol".
struct FakeWeapons : InteractWeapons {
  bool drawn() const override { return mode != "blocks"; }
  void select(const std::string& key) override { mode = key; }
  std::string selected() const override { return "pistol"; }
  void cycle(int) override {}
  void set_trigger(bool) override {}
  void set_holstered(bool) override {}
  std::string mode = "blocks";
};

// Shown starts as AIR, so an expectation of a real block cannot pass unless set_block was called.
struct FakeView : HeldItemView {
  void set_block(BlockId bid) override { shown = bid; }
  void set_holstered(bool on) override { holstered = on; }
  void swing() override {}
  BlockId shown = AIR;
  bool holstered = false;
};

class BlockPickerTest : public testing::PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    icons = root / "icons";
    std::filesystem::create_directories(icons);
    player = make_player();
    // Set by hand so that releasing the pointer on opening and capturing it on closing both show
    // as a change.
    player->mouse_captured = true;
    InteractPeers ip;
    ip.messenger = &desk.messenger;
    // The ray starts in cell (4, 2, 1) and runs along +y, so it crosses (4, 3, 1) and then meets
    // (4, 4, 1), where the mouse test puts its dirt.
    ip.camera_ray = [] { return std::pair{glm::dvec3(4.5, 2.5, 1.5), glm::dvec3(0.0, 1.0, 0.0)}; };
    ip.weapons = &weapons;
    ip.viewmodel = &view;
    // Asked afresh at each call, so it answers false while no picker exists and follows a picker
    // that make() replaces.
    ip.overlay_open = [this] { return picker && picker->visible; };
    interact = std::make_unique<Interact>(std::move(ip), *world, *player);
  }

  PickerPeers picker_peers() {
    PickerPeers p;
    p.gui = &desk.gui;
    p.aspect2d = desk.aspect2d;
    p.icons_dir = icons;
    p.interact = interact.get();
    p.viewmodel = &view;
    p.update_hotbar = [this](const std::vector<BlockId>& ids) { hud_hotbar = ids; };
    p.flash = [this](const std::string& text) { flashes.push_back(text); };
    p.release_mouse = [this] { player->release_mouse(); };
    p.capture_mouse = [this] { player->capture_mouse(); };
    return p;
  }
  BlockPicker& make() {
    // A second call destroys the previous picker, so a reference returned earlier dangles from
    // then on.
    picker = std::make_unique<BlockPicker>(picker_peers());
    return *picker;
  }
  void write_icon(const std::string& name) const {
    util::Image img(4, 4, 4);
    for (auto& s : img.samples8()) s = 180;
    util::png_save(icons / (name + ".png"), img);
  }
  void write_icons(const std::string& category) const {
    for (const auto& name : PALETTE())
      if (block_by_name(name)->category == category) write_icon(name);
  }
  // The grid's button for a block, empty when it has none.
  engine::Widget button(const BlockPicker& p, const std::string& name) const {
    // The grid mixes buttons with labels, so an index does not lead to a block's button; the
    // widget name does.
    for (const auto& w : p.grid)
      if (w.name() == "pick_" + name) return w;
    return {};
  }

  // Members are destroyed in reverse order, so the picker goes before the Interact, view, player
  // and desk that its peers point to.
  testing::Desk desk;
  std::filesystem::path icons;
  std::unique_ptr<Player> player;
  FakeWeapons weapons;
  FakeView view;
  std::unique_ptr<Interact> interact;
  std::unique_ptr<BlockPicker> picker;
  std::vector<BlockId> hud_hotbar;
};

TEST_F(BlockPickerTest, lists_keep_palette_order_and_a_full_category_shows_its_first_45) {
  auto& p = make();
  EXPECT_TRUE(p.root.is_empty()) << "nothing is built before the first opening";
  // A block missing from the lists or filed under two categories would make the sum differ from
  // the palette's size.
  std::size_t total = 0;
  for (const auto& [key, list] : p.blocks) {
    total += list.size();
    for (std::size_t i = 1; i < list.size(); ++i)
      EXPECT_GT(list[i]->bid, list[i - 1]->bid) << key << " keeps palette order";
  }
  EXPECT_EQ(total, PALETTE().size());
  const auto& flora = p.blocks.at("flora");
  ASSERT_GT(flora.size(), 45u);
  write_icons("flora");
  // Choosing a category before the first opening is remembered without building any widgets; the
  // opening then shows it.
  p.select_category("flora");
  EXPECT_TRUE(p.root.is_empty());
  p.toggle(true);
  EXPECT_EQ(p.grid.size(), 90u) << "45 buttons and 45 labels";
  EXPECT_FALSE(button(p, flora[44]->name).is_empty());
  // These blocks have icon files too, so it is the limit of 45 that keeps them out, not a missing
  // icon.
  for (std::size_t i = 45; i < flora.size(); ++i) EXPECT_TRUE(button(p, flora[i]->name).is_empty());
  EXPECT_EQ(tab_title("Stone & Masonry"), "Stone");
  EXPECT_EQ(p.tabs.size(), CATEGORIES().size());
}

TEST_F(BlockPickerTest, a_missing_icon_leaves_a_gap_and_the_later_icons_keep_their_cells) {
  write_icons("natural");
  // A temporary picker supplies the list, which is copied before that picker is destroyed.
  const std::vector<const Block*> natural = BlockPicker(picker_peers()).blocks.at("natural");
  ASSERT_GT(natural.size(), 12u);
  std::filesystem::remove(icons / (natural[2]->name + ".png"));
  auto& p = make();
  p.toggle(true);
  EXPECT_TRUE(button(p, natural[2]->name).is_empty());
  // Block 11 sits in column 2 of row 1, whatever is missing before it.
  const engine::Widget eleventh = button(p, natural[11]->name);
  ASSERT_FALSE(eleventh.is_empty());
  // With nine columns, 11 = 1 * 9 + 2. The centre of column 2 is -1.215 + 0.27 * 2.5 = -0.54, and
  // row 1 lies one step of 0.27 below 0.52, at 0.25.
  EXPECT_NEAR(eleventh.node().get_pos().x, -1.215f + 0.27f * 2.5f, 1e-5f);
  EXPECT_NEAR(eleventh.node().get_pos().z, 0.52f - 0.27f, 1e-5f);
  // Block 3 stays in column 3 at x = -0.27; had the gap been closed up, it would sit at -0.54.
  EXPECT_NEAR(button(p, natural[3]->name).node().get_pos().x, -1.215f + 0.27f * 3.5f, 1e-5f);
}

TEST_F(BlockPickerTest, a_click_on_an_icon_fills_the_selected_slot_and_closes) {
  write_icons("natural");
  auto& p = make();
  interact->select_slot(4);
  p.toggle();
  EXPECT_TRUE(p.visible);
  EXPECT_FALSE(player->mouse_captured) << "the pointer is free while the picker is open";
  const Block* third = p.blocks.at("natural")[2];
  const engine::Widget icon = button(p, third->name);
  ASSERT_FALSE(icon.is_empty());
  desk.gui.update();
  desk.click(icon.node(), 0.0f, 0.0f);
  EXPECT_FALSE(p.visible);
  EXPECT_EQ(interact->hotbar[4], third->bid);
  // The HUD is handed the whole hotbar, not just the changed slot.
  EXPECT_EQ(hud_hotbar, std::vector<BlockId>(interact->hotbar.begin(), interact->hotbar.end()));
  EXPECT_EQ(view.shown, third->bid);
  std::string shown = third->name;
  std::replace(shown.begin(), shown.end(), '_', ' ');
  EXPECT_EQ(flashes.back(), shown);
  EXPECT_TRUE(player->mouse_captured) << "closing captures the pointer again";
}

TEST_F(BlockPickerTest, a_pick_from_the_weapon_box_returns_to_the_last_block_slot) {
  auto& p = make();
  interact->select_slot(6);
  interact->select_weapon_slot();
  ASSERT_EQ(interact->slot, WEAPON_SLOT);
  ASSERT_EQ(weapons.mode, "pistol");
  const BlockId glass = block_id("glass");
  p.toggle(true);
  // Calling pick() directly needs no button, so this test writes no icons.
  p.pick(glass);
  EXPECT_EQ(interact->slot, 6);
  EXPECT_EQ(interact->hotbar[6], glass);
  EXPECT_EQ(weapons.mode, "blocks") << "the blocks are shown again";
  EXPECT_EQ(view.shown, glass);
}

TEST_F(BlockPickerTest, a_pick_while_holstered_draws_the_hands_again) {
  auto& p = make();
  interact->select_slot(2);
  interact->toggle_holster();
  ASSERT_TRUE(interact->holstered);
  p.toggle(true);
  p.pick(block_id("dirt"));
  // Interact and the view each hold their own flag, and both must be cleared.
  EXPECT_FALSE(interact->holstered);
  EXPECT_FALSE(view.holstered);
  EXPECT_EQ(interact->slot, 2);
  EXPECT_EQ(interact->hotbar[2], block_id("dirt"));
}

TEST_F(BlockPickerTest, the_tab_survives_closing_and_a_new_picker_starts_on_natural) {
  write_icons("ore");
  auto& p = make();
  EXPECT_EQ(p.category, "natural");
  p.toggle(true);
  const auto tab = std::find_if(p.tabs.begin(), p.tabs.end(), [](const auto& t) { return t.first == "ore"; });
  ASSERT_NE(tab, p.tabs.end());
  desk.gui.update();
  desk.click(tab->second.node(), 0.0f, 0.0f);
  EXPECT_EQ(p.category, "ore");
  EXPECT_FALSE(button(p, p.blocks.at("ore")[0]->name).is_empty());
  EXPECT_EQ(engine::text_of(tab->second.text_node())->get_text_color(), glm::vec4(0.1f, 0.1f, 0.1f, 1.0f));
  p.toggle(false);
  p.toggle(true);
  EXPECT_EQ(p.category, "ore");
  p.destroy();
  EXPECT_TRUE(p.root.is_empty());
  EXPECT_FALSE(p.visible);
  // The old picker is replaced here, so p must not be used after this line.
  EXPECT_EQ(make().category, "natural");
}

TEST_F(BlockPickerTest, mouse_buttons_do_nothing_while_it_is_open) {
  auto& p = make();
  put(4, 4, 1, "dirt");
  p.toggle(true);
  desk.messenger.send("mouse1");
  // Forty steps of 0.05 hold the button for two seconds.
  for (int i = 0; i < 40; ++i) interact->update(0.05);
  desk.messenger.send("mouse1-up");
  desk.messenger.send("mouse3");
  interact->update(0.5);
  desk.messenger.send("mouse3-up");
  EXPECT_EQ(world->block_at(4, 4, 1), block_id("dirt"));
  // This is the empty cell in front of the dirt, where a block placed along the ray would land.
  EXPECT_EQ(world->block_at(4, 3, 1), AIR);
  EXPECT_FALSE(player->mouse_captured) << "a click while open does not recapture the pointer";
  p.toggle(false);
  desk.messenger.send("mouse1");
  // The loop stops once the dirt is gone and gives up after 200 steps, ten seconds, so a failure
  // cannot hang it.
  for (int i = 0; i < 200 && world->block_at(4, 4, 1) != AIR; ++i) interact->update(0.05);
  EXPECT_EQ(world->block_at(4, 4, 1), AIR) << "closed, the same press mines";
}

}  // namespace
}  // namespace qorvale
