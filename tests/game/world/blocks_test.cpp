/*
 * Checks the block registry against the JSON datasheet in docs/blocks.json and against
 * expectations written out here. published_sheet parses the sheet once, on first use, and the
 * tests that need it share that one object, so references and pointers into it stay good for the
 * whole run. Some tests compare registry and sheet record by record; others pin what the sheet
 * does not tell, such as the definition order, lookup misses, duplicate errors and the hotbar. The
 * tests only read the registry, so they can run in any order.
 */
#include "game/world/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "tests/game/world/id_range.h"

namespace qorvale {
namespace {

using SheetJson = nlohmann::ordered_json;
using testing::range;

// The datasheet the game writes from this registry and ships in docs/.
const SheetJson& published_sheet() {
  // Parsed on the first call and kept until the program ends. If the file cannot be opened, parse
  // meets an empty stream and throws; the static then stays unset and the next caller tries again,
  // so each test that needs the sheet fails by itself.
  static const SheetJson sheet = [] {
    std::ifstream in(std::string(QORVALE_TEST_DATA) + "/../../docs/blocks.json");
    return SheetJson::parse(in);
  }();
  return sheet;
}

// ordered_json keeps the keys in file order, so comparing the result with CATEGORIES() or TAGS()
// checks the order as well as the content. A title that is not a string throws.
TitledKeys titled_of(const SheetJson& object) {
  TitledKeys out;
  for (const auto& [key, title] : object.items()) out.emplace_back(key, title.get<std::string>());
  return out;
}

// The predicate is a plain function pointer, so a lambda passed here must capture nothing. The set
// sorts the ids and swallows a repeated one.
std::set<int> ids_where(bool (*pred)(const Block&)) {
  std::set<int> out;
  for (const Block* b : block_defs())
    if (pred(*b)) out.insert(b->bid);
  return out;
}

TEST(BlockRegistry, ids_are_the_published_ones_and_max_id_is_one_past_the_highest) {
  std::set<int> published;
  for (const SheetJson& e : published_sheet().at("blocks")) published.insert(e.at("id").get<int>());
  // A set hides repeats, so this count is what notices two records with one id: the sets compared
  // next would still be equal.
  EXPECT_EQ(block_defs().size(), published.size());
  EXPECT_EQ(ids_where([](const Block&) { return true; }), published);
  // The set is sorted, so its last element is the highest id; with 912 as the highest, MAX_ID must
  // be 913.
  EXPECT_EQ(MAX_ID, *published.rbegin() + 1);
  // Walks the gaps as well as the used ids: a lookup must give a record exactly where the sheet
  // has one, and null elsewhere.
  for (int id = 0; id < MAX_ID; ++id) EXPECT_EQ(block(id) != nullptr, published.contains(id)) << id;
}

TEST(BlockRegistry, records_follow_the_definition_order_of_their_series) {
  // Series in the order the table builds them; within a series ids may interleave.
  const std::vector<std::set<int>> series{range(1, 98),    range(100, 189), {99},
                                          range(190, 246), range(300, 312), range(500, 504),
                                          range(600, 608), range(400, 414), range(700, 715),
                                          range(800, 801), range(900, 912)};
  // The position runs on from series to series. The first takes records 0 to 97, the second 98 to
  // 187, and the third only record 188, which must be id 99.
  std::size_t pos = 0;
  for (const std::set<int>& s : series) {
    std::set<int> seen;
    // Takes as many records as the series has ids. Order inside the series does not matter, but a
    // foreign or repeated id makes the sets differ, and at() throws if the table is too short.
    for (std::size_t k = 0; k < s.size(); ++k) seen.insert(block_defs().at(pos++)->bid);
    EXPECT_EQ(seen, s) << "series starting at " << *s.begin();
  }
}

TEST(BlockRegistry, lookups_tolerate_air_gaps_and_unknown_names) {
  // Most of these lie right beside a used run, such as 247 after 246 and 299 before 300. 70000
  // does not fit in 16 bits: a lookup that narrowed it first would ask for 4464.
  for (int id : {0, -1, 247, 299, 313, 499, 716, 899, 913, 65535, 70000}) EXPECT_EQ(block(id), nullptr) << id;
  // A missing name gives null here, while block_id below throws. Names are case-sensitive, so
  // "Grass" misses although "grass" exists.
  EXPECT_EQ(block_by_name("air"), nullptr);
  EXPECT_EQ(block_by_name("Grass"), nullptr);
  EXPECT_THROW(block_id("no_such_block"), std::out_of_range);
  EXPECT_EQ(block_id("kelp"), 407);
  for (const Block* b : block_defs()) {
    // Compares addresses: both lookups must return the very record in block_defs, not a copy. Two
    // records sharing a name would fail here too, since the name can lead to only one of them.
    EXPECT_EQ(block(b->bid), b);
    EXPECT_EQ(block_by_name(b->name), b);
  }
}

TEST(BlockRegistry, duplicates_are_refused_with_their_message) {
  // Turns the outcome into text: the message of the runtime_error, or an empty string when the
  // list is accepted. An exception of another type escapes and fails the test.
  auto try_defs = [](std::vector<Block> defs) -> std::string {
    try {
      check_unique(defs);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(try_defs({{.bid = 1, .name = "a"}, {.bid = 2, .name = "b"}}), "");
  // Each refused list has a single clash, so the message shows which of the two checks fired.
  EXPECT_EQ(try_defs({{.bid = 1, .name = "a"}, {.bid = 1, .name = "b"}}), "duplicate block id in _defs");
  EXPECT_EQ(try_defs({{.bid = 1, .name = "a"}, {.bid = 2, .name = "a"}}), "duplicate block name in _defs");
}

TEST(BlockRegistry, every_record_matches_the_published_datasheet) {
  // Holds addresses inside the shared sheet. The loop must bind by reference; a copy of each entry
  // would leave dangling pointers.
  std::map<int, const SheetJson*> by_id;
  for (const SheetJson& e : published_sheet().at("blocks")) by_id[e.at("id").get<int>()] = &e;
  const auto tile = [](const SheetJson& faces, const char* face) { return faces.at(face).at("tile"); };
  for (const Block* b : block_defs()) {
    SCOPED_TRACE(b->name);
    // ASSERT, not EXPECT: the entry is read right below, so the test has to stop here if the sheet
    // lacks the id.
    ASSERT_TRUE(by_id.contains(b->bid));
    const SheetJson& e = *by_id.at(b->bid);
    EXPECT_EQ(e.at("name"), b->name);
    EXPECT_EQ(e.at("category"), b->category);
    EXPECT_EQ(e.at("desc"), b->desc);
    EXPECT_EQ(e.at("tags").get<std::vector<std::string>>(), b->tags);
    // A plant shows one sprite; every other row its top, sides and bottom.
    const SheetJson& faces = e.at("faces");
    // Stops before tile() asks for a face this entry does not have, which would throw.
    ASSERT_EQ(faces.contains("sprite"), b->plant);
    if (b->plant) {
      EXPECT_EQ(std::vector<std::string>{tile(faces, "sprite")}, b->tiles);
    } else {
      const std::vector<std::string> three{tile(faces, "top"), tile(faces, "side"), tile(faces, "bottom")};
      // A single tile in the registry stands for all three faces, while the sheet names each one.
      // So {"x"} is widened to {"x", "x", "x"} before the comparison; a list of three is compared
      // as it is, in the order top, side, bottom.
      EXPECT_EQ(b->tiles.size() == 1 ? std::vector<std::string>(3, b->tiles[0]) : b->tiles, three);
    }
    const SheetJson& physics = e.at("physics");
    EXPECT_EQ(physics.at("solid"), b->solid);
    EXPECT_EQ(physics.at("opaque"), b->opaque);
    EXPECT_EQ(physics.at("hardness").get<double>(), b->hardness);
    const SheetJson& render = e.at("render");
    EXPECT_EQ(render.at("cutout"), b->cutout);
    EXPECT_EQ(render.at("emissive"), b->emissive);
    // The sheet prints each float by its shortest text, which reads back as the same float.
    ASSERT_EQ(!render.at("light").is_null(), b->light.has_value());
    if (b->light) {
      const SheetJson& rgb = render.at("light").at("rgb");
      for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb.at(c).get<float>(), (*b->light)[c]);
      // The registry packs the light into one array: colour at indexes 0 to 2 and the radius at 3.
      EXPECT_EQ(render.at("light").at("radius").get<float>(), (*b->light)[3]);
    }
    ASSERT_EQ(!render.at("tint").is_null(), b->tint.has_value());
    if (b->tint) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(render.at("tint").at(c).get<float>(), (*b->tint)[c]);
    }
    const SheetJson& gameplay = e.at("gameplay");
    EXPECT_EQ(gameplay.at("item"), b->item);
    // Only plants and trees publish a placement rule; everything else stands on the ground.
    if (b->plant || b->tree) {
      EXPECT_EQ(gameplay.at("placement"), b->placement);
    } else {
      EXPECT_EQ(b->placement, "ground");
    }
    // For these last fields a missing key has a meaning: no "tree" means not a tree, no "facing"
    // equals an empty optional, and no "anchor" means false.
    EXPECT_EQ(e.contains("tree"), b->tree);
    EXPECT_EQ(e.contains("facing") ? std::optional(e.at("facing").get<std::string>()) : std::nullopt,
              b->facing);
    EXPECT_EQ(e.value("anchor", false), b->anchor);
  }
}

TEST(BlockRegistry, rows_carry_the_columns_the_datasheet_leaves_out) {
  // Each row names only the field it is about.
  const struct {
    const char* name;
    const char* about;
    // Tests one or two of the fields that the comparison with the sheet does not touch: liquid,
    // variant, fence, gate, shape and step_sound. A block may appear in several rows, each for
    // another fact.
    std::function<bool(const Block&)> holds;
  } rows[] = {
      {"water", "a liquid", [](const Block& b) { return b.liquid && !b.variant; }},
      {"water_flow_1", "a liquid's flow state", [](const Block& b) { return b.liquid && b.variant; }},
      {"lava_flow_7", "a liquid's flow state", [](const Block& b) { return b.liquid && b.variant; }},
      {"glass", "not a liquid", [](const Block& b) { return !b.liquid; }},
      {"fence_wood", "a fence", [](const Block& b) { return b.fence && !b.gate; }},
      {"gate_wood_open", "a gate", [](const Block& b) { return b.gate; }},
      {"hedge", "neither fence nor gate", [](const Block& b) { return !b.fence && !b.gate; }},
      {"oak_stairs_s", "a stair variant", [](const Block& b) { return b.shape == "stair" && b.variant; }},
      {"oak_slab_top", "a slab variant", [](const Block& b) { return b.shape == "slab" && b.variant; }},
      {"glass_wedge", "a wedge that is no variant",
       [](const Block& b) { return b.shape == "wedge" && !b.variant; }},
      {"door_shop_s_open", "a door variant", [](const Block& b) { return b.shape == "door" && b.variant; }},
      {"streetlamp_twin_n", "a facing variant without a shape",
       [](const Block& b) { return !b.shape && b.variant; }},
      {"sand", "steps like sand", [](const Block& b) { return b.step_sound == "sand"; }},
      {"glass", "steps like stone", [](const Block& b) { return b.step_sound == "stone"; }},
      {"oak_stairs_s", "steps like wood", [](const Block& b) { return b.step_sound == "wood"; }},
      {"grass", "steps like dirt", [](const Block& b) { return b.step_sound == "dirt"; }},
  };
  for (const auto& row : rows) {
    const Block* b = block_by_name(row.name);
    // The record is dereferenced next, so an unknown name has to end the test here.
    ASSERT_NE(b, nullptr) << row.name;
    EXPECT_TRUE(row.holds(*b)) << row.name << " is " << row.about;
  }
}

TEST(BlockRegistry, every_row_uses_known_keys_and_values) {
  // Searches by key alone and ignores the title; the titles are compared with the sheet at the end
  // of the test.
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
    // -1 is the only hardness allowed that is not above zero; 0 itself fails.
    EXPECT_TRUE(b->hardness == -1.0 || b->hardness > 0);
  }
  // The picker's tabs and the tag vocabulary are those the datasheet publishes, in order.
  EXPECT_EQ(CATEGORIES(), titled_of(published_sheet().at("categories")));
  EXPECT_EQ(TAGS(), titled_of(published_sheet().at("tag_vocabulary")));
}

TEST(BlockRegistry, descriptions_follow_the_shared_patterns) {
  EXPECT_EQ(block_by_name("bedrock")->desc,
            "Unbreakable world floor at z=0-1. Cannot be mined or destroyed by any weapon; never "
            "build expecting to remove it.");
  // Cuts the closing passage out of tree_oak's description, from "The visible tree" to the end,
  // and the blocks below must end with the same text. If the phrase is gone, find gives npos and
  // substr throws.
  const std::string passage =
      block_by_name("tree_oak")->desc.substr(block_by_name("tree_oak")->desc.find("The visible tree"));
  for (int id : {99, 177, 185, 189, 400, 405, 411, 412})
    EXPECT_TRUE(block(id)->desc.ends_with(passage)) << id;
  // Id 407 is kelp, which must not carry the tree passage.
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
  // The slices below step five in from the front and four from the back, so the size has to hold
  // before they are taken.
  ASSERT_EQ(p.size(), 209u);
  EXPECT_EQ(std::vector<std::string>(p.begin(), p.begin() + 5),
            (std::vector<std::string>{"grass", "dirt", "stone", "sand", "gravel"}));
  EXPECT_EQ(std::vector<std::string>(p.end() - 4, p.end()),
            (std::vector<std::string>{"home_beacon", "keel", "lift_button", "treat"}));
  // States and variants stay out while their base block is offered once: door_wood is listed but
  // door_wood_open is not, water but not water_flow_3. Bedrock is hidden without being such a
  // state.
  for (const char* hidden : {"bedrock", "door_wood_open", "gate_wood_open", "oak_stairs_n", "oak_slab_top",
                             "water_flow_3", "streetlamp_twin_n"})
    EXPECT_EQ(std::count(p.begin(), p.end(), hidden), 0) << hidden;
  for (const char* shown : {"door_wood", "gate_wood", "oak_stairs", "streetlamp_twin", "water"})
    EXPECT_EQ(std::count(p.begin(), p.end(), shown), 1) << shown;
}

TEST(BlockRegistry, hotbar_names_exist) {
  // front() and back() need a list that is not empty, so a wrong size ends the test first.
  ASSERT_EQ(HOTBAR().size(), 9u);
  EXPECT_EQ(HOTBAR().front(), "grass");
  EXPECT_EQ(HOTBAR().back(), "sanctuary_banner");
  for (const std::string& name : HOTBAR()) EXPECT_NE(block_by_name(name), nullptr) << name;
}

}  // namespace
}  // namespace qorvale
