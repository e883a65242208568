#include "game/world/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace qorvale {
namespace {

std::set<int> ids_where(bool (*pred)(const Block&)) {
  std::set<int> out;
  for (const Block* b : block_defs())
    if (pred(*b)) out.insert(b->bid);
  return out;
}

std::set<int> range(int first, int last) {
  std::set<int> out;
  for (int i = first; i <= last; ++i) out.insert(i);
  return out;
}

TEST(BlockRegistry, holds_319_records_in_the_id_series_with_max_id_913) {
  EXPECT_EQ(block_defs().size(), 319u);
  EXPECT_EQ(MAX_ID, 913);
  std::set<int> expected;
  for (auto [a, b] : {std::pair{1, 246},
                      {300, 312},
                      {400, 414},
                      {500, 504},
                      {600, 608},
                      {700, 715},
                      {800, 801},
                      {900, 912}})
    expected.merge(range(a, b));
  EXPECT_EQ(ids_where([](const Block&) { return true; }), expected);
  for (int id = 0; id < MAX_ID; ++id) EXPECT_EQ(block(id) != nullptr, expected.contains(id)) << id;
  EXPECT_EQ(block(912)->name, "streetlamp_cluster");
}

TEST(BlockRegistry, records_follow_the_definition_order_of_their_series) {
  // Series in the order the table builds them; within a series ids may interleave.
  const std::vector<std::set<int>> series{range(1, 98),    range(100, 189), {99},
                                          range(190, 246), range(300, 312), range(500, 504),
                                          range(600, 608), range(400, 414), range(700, 715),
                                          range(800, 801), range(900, 912)};
  std::size_t pos = 0;
  for (const std::set<int>& s : series) {
    std::set<int> seen;
    for (std::size_t k = 0; k < s.size(); ++k) seen.insert(block_defs().at(pos++)->bid);
    EXPECT_EQ(seen, s) << "series starting at " << *s.begin();
  }
}

TEST(BlockRegistry, lookups_tolerate_air_gaps_and_unknown_names) {
  for (int id : {0, -1, 247, 299, 313, 499, 716, 899, 913, 65535, 70000}) EXPECT_EQ(block(id), nullptr) << id;
  EXPECT_EQ(block_by_name("air"), nullptr);
  EXPECT_EQ(block_by_name("Grass"), nullptr);
  EXPECT_THROW(block_id("no_such_block"), std::out_of_range);
  EXPECT_EQ(block_id("kelp"), 407);
  for (const Block* b : block_defs()) {
    EXPECT_EQ(block(b->bid), b);
    EXPECT_EQ(block_by_name(b->name), b);
  }
}

TEST(BlockRegistry, duplicates_are_refused_with_their_message) {
  auto try_defs = [](std::vector<Block> defs) -> std::string {
    try {
      check_unique(defs);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(try_defs({{.bid = 1, .name = "a"}, {.bid = 2, .name = "b"}}), "");
  EXPECT_EQ(try_defs({{.bid = 1, .name = "a"}, {.bid = 1, .name = "b"}}), "duplicate block id in _defs");
  EXPECT_EQ(try_defs({{.bid = 1, .name = "a"}, {.bid = 2, .name = "a"}}), "duplicate block name in _defs");
}

TEST(BlockRegistry, column_totals_match_the_table) {
  EXPECT_EQ(ids_where([](const Block& b) { return !b.solid; }).size(), 82u);
  EXPECT_EQ(ids_where([](const Block& b) { return !b.opaque; }).size(), 222u);
  EXPECT_EQ(ids_where([](const Block& b) { return b.plant; }).size(), 29u);
  EXPECT_EQ(ids_where([](const Block& b) { return b.liquid; }).size(), 16u);
  EXPECT_EQ(ids_where([](const Block& b) { return b.cutout; }).size(), 19u);
  EXPECT_EQ(ids_where([](const Block& b) { return b.emissive; }).size(), 32u);
  EXPECT_EQ(ids_where([](const Block& b) { return b.fence; }).size(), 9u);
  EXPECT_EQ(ids_where([](const Block& b) { return b.gate; }).size(), 24u);
  EXPECT_EQ(ids_where([](const Block& b) { return b.variant; }).size(), 103u);
  EXPECT_EQ(ids_where([](const Block& b) { return b.tree; }).size(), 36u);
  EXPECT_EQ(ids_where([](const Block& b) { return b.item; }), std::set<int>{31});
  EXPECT_EQ(ids_where([](const Block& b) { return b.anchor; }), std::set<int>{173});
  EXPECT_EQ(ids_where([](const Block& b) { return b.tint.has_value(); }).size(), 11u);
  EXPECT_EQ(ids_where([](const Block& b) { return b.step_sound == "sand"; }), (std::set<int>{6, 18, 19}));
  EXPECT_EQ(ids_where([](const Block& b) { return b.hardness < 0; }), [] {
    auto s = range(223, 236);
    s.insert({5, 12, 28});
    return s;
  }());
  auto emitters = range(900, 912);
  emitters.insert({24, 25, 32, 87, 159, 190});
  EXPECT_EQ(ids_where([](const Block& b) { return b.light.has_value(); }), emitters);
  EXPECT_EQ(ids_where([](const Block& b) { return b.placement != "ground"; }),
            (std::set<int>{175, 176, 406, 407}));
}

TEST(BlockRegistry, every_row_uses_known_keys_and_values) {
  auto has_key = [](const TitledKeys& keys, const std::string& k) {
    return std::any_of(keys.begin(), keys.end(), [&](const auto& kv) { return kv.first == k; });
  };
  const std::set<std::string> sounds{"dirt", "stone", "wood", "sand"};
  for (const Block* b : block_defs()) {
    SCOPED_TRACE(b->name);
    EXPECT_TRUE(has_key(CATEGORIES(), b->category));
    for (const std::string& t : b->tags) EXPECT_TRUE(has_key(TAGS(), t));
    EXPECT_TRUE(sounds.contains(b->step_sound));
    EXPECT_TRUE(b->tiles.size() == 1 || b->tiles.size() == 3);
    EXPECT_FALSE(b->desc.empty());
    EXPECT_TRUE(b->hardness == -1.0 || b->hardness > 0);
  }
  EXPECT_EQ(CATEGORIES().size(), 14u);
  EXPECT_EQ(CATEGORIES()[5], (std::pair<std::string, std::string>{"shape", "Stairs & Slabs"}));
  EXPECT_EQ(TAGS().size(), 7u);
}

struct Sample {
  int id;
  const char* name;
  std::vector<std::string> tiles;
  bool solid, opaque, plant, cutout, emissive;
  double hardness;
  const char* step_sound;
  const char* category;
  std::vector<std::string> tags;
  std::optional<std::string> shape, facing;
  bool variant;
  const char* placement;
  bool tree;
};

TEST(BlockRegistry, sample_rows_carry_their_values) {
  using V = std::vector<std::string>;
  const std::optional<std::string> none;
  const Sample samples[] = {
      {1, "grass", V{"grass_top", "grass_side", "dirt"}, true, true, false, false, false, 0.5, "dirt",
       "natural", V{"ground"}, none, none, false, "ground", false},
      {5, "bedrock", V{"bedrock", "bedrock", "bedrock"}, true, true, false, false, false, -1.0, "stone",
       "natural", V{}, none, none, false, "ground", false},
      {12, "water", V{"water", "water", "water"}, false, false, false, false, false, -1.0, "dirt", "liquid",
       V{}, none, none, false, "ground", false},
      {13, "glass", V{"glass", "glass", "glass"}, true, false, false, true, false, 0.3, "stone",
       "glass-light", V{"see-through", "enclosure"}, none, none, false, "ground", false},
      {22, "poppy", V{"flower_red"}, false, false, true, false, false, 0.05, "dirt", "flora", V{}, none, none,
       false, "ground", false},
      {24, "torch", V{"torch"}, false, false, true, false, true, 0.05, "dirt", "glass-light", V{}, none, none,
       false, "ground", false},
      {62, "hedge", V{"leaves", "leaves", "leaves"}, true, false, false, false, false, 0.4, "dirt", "fence",
       V{"enclosure"}, none, none, false, "ground", false},
      {78, "gate_wood_open", V{"planks", "planks", "planks"}, false, false, false, false, false, 0.8, "wood",
       "fence", V{"enclosure", "see-through"}, none, none, false, "ground", false},
      {99, "tree_pine_burnt", V{"tree_pine_burnt"}, true, false, false, false, false, 0.7, "wood", "flora",
       V{}, none, none, false, "ground", true},
      {103, "oak_stairs_s", V{"planks", "planks", "planks"}, true, false, false, false, false, 1.0, "wood",
       "shape", V{}, "stair", "s", true, "ground", false},
      {133, "oak_slab_top", V{"planks", "planks", "planks"}, true, false, false, false, false, 1.0, "wood",
       "shape", V{}, "slab", "top", true, "ground", false},
      {166, "station_clock", V{"metal_dark", "clock_face", "metal_dark"}, true, true, false, false, false,
       1.4, "stone", "decorative", V{}, none, none, false, "ground", false},
      {175, "water_lily", V{"water_lily"}, false, false, true, false, false, 0.05, "dirt", "flora", V{}, none,
       none, false, "water_surface", false},
      {223, "lava_flow_7", V{"lava", "lava", "lava"}, false, true, false, false, true, -1.0, "dirt", "liquid",
       V{}, none, none, true, "ground", false},
      {236, "water_flow_1", V{"water", "water", "water"}, false, false, false, false, false, -1.0, "dirt",
       "liquid", V{}, none, none, true, "ground", false},
      {300, "glass_wedge", V{"glass", "glass", "glass"}, true, false, false, true, false, 0.3, "stone",
       "glass-light", V{}, "wedge", "e", false, "ground", false},
      {309, "curtain_glass_blue_lit",
       V{"curtain_glass_blue_lit", "curtain_glass_blue_lit", "curtain_glass_blue_lit"}, true, true, false,
       false, true, 1.5, "stone", "glass-light", V{"wall"}, none, none, false, "ground", false},
      {407, "kelp", V{"kelp"}, false, false, false, false, false, 0.3, "dirt", "flora", V{}, none, none,
       false, "underwater", true},
      {503, "net_mesh", V{"net_mesh", "net_mesh", "net_mesh"}, true, false, false, true, false, 0.5, "dirt",
       "fence", V{"enclosure", "see-through", "roof"}, "net", none, false, "ground", false},
      {704, "door_wood_open", V{"door_wood_top", "door_wood_bottom", "planks"}, false, false, false, false,
       false, 0.9, "wood", "decorative", V{}, "door", "e", false, "ground", false},
      {715, "door_shop_s_open", V{"door_shop_top", "door_shop_bottom", "planks"}, false, false, false, true,
       false, 0.8, "wood", "decorative", V{}, "door", "s", true, "ground", false},
      {800, "lift_button", V{"lift_button", "lift_button", "lift_button"}, false, false, false, false, true,
       0.6, "stone", "gameplay", V{}, "button", none, false, "ground", false},
      {909, "streetlamp_twin_n", V{"streetlamp_twin", "streetlamp_twin", "streetlamp_twin"}, false, false,
       false, false, true, 0.6, "stone", "glass-light", V{}, none, "n", true, "ground", true},
      {910, "streetlamp_lantern", V{"streetlamp_lantern", "streetlamp_lantern", "streetlamp_lantern"}, false,
       false, false, false, true, 0.6, "stone", "glass-light", V{}, none, none, false, "ground", true},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    const Block* b = block(s.id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, s.name);
    EXPECT_EQ(b->tiles, s.tiles);
    EXPECT_EQ(b->solid, s.solid);
    EXPECT_EQ(b->opaque, s.opaque);
    EXPECT_EQ(b->plant, s.plant);
    EXPECT_EQ(b->cutout, s.cutout);
    EXPECT_EQ(b->emissive, s.emissive);
    EXPECT_DOUBLE_EQ(b->hardness, s.hardness);
    EXPECT_EQ(b->step_sound, s.step_sound);
    EXPECT_EQ(b->category, s.category);
    EXPECT_EQ(b->tags, s.tags);
    EXPECT_EQ(b->shape, s.shape);
    EXPECT_EQ(b->facing, s.facing);
    EXPECT_EQ(b->variant, s.variant);
    EXPECT_EQ(b->placement, s.placement);
    EXPECT_EQ(b->tree, s.tree);
  }
  EXPECT_FALSE(block_by_name("streetlamp_twin_w"));
  EXPECT_EQ(block(24)->light, (std::array<float, 4>{1.0f, 0.72f, 0.35f, 11.0f}));
  EXPECT_EQ(block(165)->tint, (std::array<float, 3>{0.045f, 0.045f, 0.05f}));
}

TEST(BlockRegistry, descriptions_follow_the_shared_patterns) {
  EXPECT_EQ(block_by_name("bedrock")->desc,
            "Unbreakable world floor at z=0-1. Cannot be mined or destroyed by any weapon; never "
            "build expecting to remove it.");
  const std::string passage =
      block_by_name("tree_oak")->desc.substr(block_by_name("tree_oak")->desc.find("The visible tree"));
  for (int id : {99, 177, 185, 189, 400, 405, 411, 412})
    EXPECT_TRUE(block(id)->desc.ends_with(passage)) << id;
  EXPECT_EQ(block(407)->desc.find("The visible tree"), std::string::npos);
  EXPECT_NE(block(101)->desc.find("rotation variant of oak_stairs, ascending north/+Y"), std::string::npos);
  EXPECT_NE(block(149)->desc.find("rotation variant of roof_slate_wedge, ascending south/-Y"),
            std::string::npos);
  EXPECT_NE(block(196)->desc.find("rotation variant of roof_slate_hip, high corner at -X+Y"),
            std::string::npos);
  EXPECT_NE(block(246)->desc.find("high corner at +X-Y"), std::string::npos);
  EXPECT_NE(block(133)->desc.find("upper-half variant of oak_slab"), std::string::npos);
}

TEST(BlockRegistry, palette_offers_209_visible_rows_by_category_then_id) {
  const auto& p = PALETTE();
  ASSERT_EQ(p.size(), 209u);
  EXPECT_EQ(std::vector<std::string>(p.begin(), p.begin() + 5),
            (std::vector<std::string>{"grass", "dirt", "stone", "sand", "gravel"}));
  EXPECT_EQ(std::vector<std::string>(p.end() - 4, p.end()),
            (std::vector<std::string>{"home_beacon", "keel", "lift_button", "treat"}));
  for (const char* hidden : {"bedrock", "door_wood_open", "gate_wood_open", "oak_stairs_n", "oak_slab_top",
                             "water_flow_3", "streetlamp_twin_n"})
    EXPECT_EQ(std::count(p.begin(), p.end(), hidden), 0) << hidden;
  for (const char* shown : {"door_wood", "gate_wood", "oak_stairs", "streetlamp_twin", "water"})
    EXPECT_EQ(std::count(p.begin(), p.end(), shown), 1) << shown;
}

TEST(BlockRegistry, hotbar_names_exist) {
  ASSERT_EQ(HOTBAR().size(), 9u);
  EXPECT_EQ(HOTBAR().front(), "grass");
  EXPECT_EQ(HOTBAR().back(), "sanctuary_banner");
  for (const std::string& name : HOTBAR()) EXPECT_NE(block_by_name(name), nullptr) << name;
}

}  // namespace
}  // namespace qorvale
